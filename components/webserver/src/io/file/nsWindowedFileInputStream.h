// Reads a file of the storage through a moving window (see
// nsWindowedFileStream). The file is opened by the first read, seek or
// Available, so a missing file shows as the failure of that call.
#ifndef IO_FILE_NSWINDOWEDFILEINPUTSTREAM_H
#define IO_FILE_NSWINDOWEDFILEINPUTSTREAM_H

#include "io/file/FileSource.h"
#include "io/file/nsWindowedFileStream.h"
#include "nsIInputStream.h"

class nsWindowedFileInputStream final : public nsIInputStream,
                                        public nsWindowedFileStream,
                                        public vemto::webserver::FileSource {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM

  // FileSource
  nsresult FileSpan(PRFileDesc** aFile, uint64_t* aOffset, uint64_t* aLeft) override;
  nsresult Advance(uint64_t aCount) override;

  explicit nsWindowedFileInputStream(nsIFile* aFile);
  // Reads the file already open as `aFd`, `aSize` bytes long, to its end,
  // whatever the name `aFile` comes to stand for meanwhile. The descriptor
  // stays shared with its other holders.
  static nsresult Create(nsIFile* aFile, SharedFile aFd, uint64_t aSize, nsIInputStream** aStream);

 private:
  ~nsWindowedFileInputStream() override;

  int32_t OpenFlags() const override { return PR_RDONLY; }
  void ForgetWindow() override { mLoadedBegin = mLoadedEnd = 0; }

  // Whether the buffer holds the window's bytes from the position on, for
  // aCount bytes.
  bool Loaded(uint32_t aCount) const {
    return mPosition >= mLoadedBegin && mPosition + aCount <= mLoadedEnd;
  }
  // Fills the buffer from the position on with at least aCount bytes (fewer
  // at the end of the window or of the file), unless they are there.
  nsresult LoadFor(uint32_t aCount);
  // The loop of Read and ReadSegments: hands `deliver` the bytes of one
  // window at a time, up to aCount and the end of the file, moving the
  // window on as each is used up.
  template <class Deliver>
  nsresult Pump(uint32_t aCount, uint32_t* aRead, Deliver&& deliver);

  // The part of the window that the buffer holds. Filled a piece at a time
  // from the position on, so that a segment is still in the cache when its
  // writer copies it.
  uint32_t mLoadedBegin = 0;
  uint32_t mLoadedEnd = 0;
};

#endif
