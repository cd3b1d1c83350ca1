// What the storage's file input and output streams share: a file opened on
// first use and seen through one window of at most 256 KiB that moves along
// the file as the position advances. Window offsets are multiples of the
// window size; the position is the window's offset plus the place inside it.
//
// The bytes are moved by reading and writing the file at their place (a
// buffer of the window's size holds them where segments are handed out),
// never through a memory map: a map of a file that another process
// shortens kills the reader with SIGBUS, while a read just comes back short.
// Reads name their place (they never move the descriptor), so readers can
// share one descriptor, each at its own position.
//
// A stream belongs to one thread at a time (its reference count is plain).
#ifndef IO_FILE_NSWINDOWEDFILESTREAM_H
#define IO_FILE_NSWINDOWEDFILESTREAM_H

#include <prio.h>

#include <memory>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsISeekableStream.h"

class nsWindowedFileStream : public nsISeekableStream {
 public:
  static constexpr uint32_t kWindowSize = 0x40000;

  // A descriptor several holders share; the last one closes it.
  using SharedFile = std::shared_ptr<PRFileDesc>;
  static SharedFile Share(PRFileDesc* aFd);

  // Opens the file if need be. A target below 0 (or beyond the 64-bit
  // range) answers NS_ERROR_INVALID_ARG and changes nothing; a target past
  // the end of the file is allowed (a read there finds nothing, a write
  // fails). Moving to another window writes back what was written in the
  // old one.
  NS_IMETHOD Seek(int32_t aWhence, int64_t aOffset) override;
  // Opens nothing, and answers after Close too.
  NS_IMETHOD Tell(int64_t* aResult) override;
  // Only the output stream can change the file's length.
  NS_IMETHOD SetEOF() override;

 protected:
  explicit nsWindowedFileStream(nsIFile* aFile);
  // The concrete streams close in their destructors, while their own
  // write-back can still run.
  virtual ~nsWindowedFileStream();

  // NSPR open flags for the file.
  virtual int32_t OpenFlags() const = 0;
  // Writes what was written into the window but not yet into the file
  // (output); nothing to do for input.
  virtual nsresult WriteBack() { return NS_OK; }
  // The window's bytes no longer stand for the file (it moved or closed).
  virtual void ForgetWindow() {}

  // Opens the file and learns its size; NS_BASE_STREAM_CLOSED after Close.
  nsresult DoOpen();
  // Takes `aFd`, open on the file already, as the stream's descriptor (the
  // stream closes it) and learns the file's size from it.
  nsresult Adopt(PRFileDesc* aFd);
  // Reads through `aFd`, shared with others, whose file is `aSize` bytes
  // long.
  void Share(SharedFile aFd, uint64_t aSize);
  // Makes aIndex the window offset with the position at its start (the
  // same window stays as it is). With aOpen, the window is taken into use
  // at once: mLength is set, and an offset at or past the end of a
  // non-empty file answers NS_ERROR_INVALID_ARG.
  nsresult OpenWindow(uint64_t aIndex, bool aOpen);
  // Takes the window at mOffset into use, keeping the position in it.
  nsresult EnsureWindow();
  // Bytes of the window after the position.
  uint32_t LeftInWindow() const { return mLength > mPosition ? mLength - mPosition : 0; }
  // Bytes of the file after the position.
  uint64_t LeftInFile() const;
  // The window's buffer, made on first need; null when memory ran out.
  char* Buffer();
  // Lets the buffer go (input only: nothing in it waits to be written);
  // the next need makes it again.
  void DropBuffer() {
    ForgetWindow();
    mBuffer.reset();
  }
  // Reads up to aCount bytes at aFileOffset, leaving the descriptor where it
  // is; fewer only at the end of the file. Writes aCount bytes at
  // aFileOffset.
  nsresult ReadAt(uint64_t aFileOffset, char* aBuffer, uint32_t aCount, uint32_t* aRead);
  nsresult WriteAt(uint64_t aFileOffset, const char* aBuffer, uint32_t aCount);
  // The file turned out to end at aEnd (another process shortened it): the
  // window and the size shrink to match, so reading stops there.
  void FileEndsAt(uint64_t aEnd);
  // Leaves the window (writing back first), closes the file and lets it
  // go. Answers the write-back's failure; everything is closed regardless.
  nsresult CloseStream();
  // Writes back and stops using the window; on failure the window and what
  // is pending in it stay.
  nsresult LeaveWindow();

  nsCOMPtr<nsIFile> mFile;  // null once closed
  SharedFile mFd;
  uint64_t mSize = 0;
  uint64_t mOffset = 0;    // of the window in the file
  uint32_t mPosition = 0;  // in the window
  uint32_t mLength = 0;    // of the window in use
  bool mWindowInUse = false;

 private:
  // Moves the descriptor to aFileOffset unless it is there already: writes
  // that follow each other cost one call each.
  nsresult PlaceDescriptor(uint64_t aFileOffset);
  // A failed descriptor call: where the descriptor stands is unknown.
  nsresult DescriptorFailed();

  std::unique_ptr<char[]> mBuffer;
  uint64_t mDescriptorOffset = 0;
  bool mDescriptorPlaced = false;
};

#endif
