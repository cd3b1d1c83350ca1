// Writes into a file of the storage through a moving window (see
// nsWindowedFileStream). Writing never grows the file: a write stops at
// the end of the file with NS_ERROR_INVALID_ARG, after writing what fits.
// Callers size the file first with Seek and SetEOF.
//
// Bytes written into the window reach the file when the window moves, on
// Flush and on Close, one write of up to a window each. Nothing here syncs
// to disk: the storage writes staging files, and the move that puts one in
// place syncs it once, then its folder.
#ifndef IO_FILE_NSWINDOWEDFILEOUTPUTSTREAM_H
#define IO_FILE_NSWINDOWEDFILEOUTPUTSTREAM_H

#include "io/file/nsWindowedFileStream.h"
#include "nsIOutputStream.h"

class nsWindowedFileOutputStream final : public nsIOutputStream, public nsWindowedFileStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM

  explicit nsWindowedFileOutputStream(nsIFile* aFile);

  // Cuts or extends the file to the current position; the position stays.
  NS_IMETHOD SetEOF() override;

 private:
  ~nsWindowedFileOutputStream() override;

  int32_t OpenFlags() const override { return PR_RDWR; }
  nsresult WriteBack() override;
  void ForgetWindow() override { mPendingBegin = mPendingEnd = 0; }
  bool HasPending() const { return mPendingEnd > mPendingBegin; }

  // The part of the window written but not yet in the file; one range,
  // written back before a write that would not continue it.
  uint32_t mPendingBegin = 0;
  uint32_t mPendingEnd = 0;
};

#endif
