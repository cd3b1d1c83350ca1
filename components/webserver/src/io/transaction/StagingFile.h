// The holder of one staging file and of the temporary directory it lies in:
// when it goes, the file goes with it (a directory with its contents),
// unless a commit has moved it away already. It keeps too whether the
// file was made for a transaction's spool, and for which one, so that the
// content is queued where its file was made whatever the transaction
// turned into meanwhile.
#ifndef IO_TRANSACTION_STAGINGFILE_H
#define IO_TRANSACTION_STAGINGFILE_H

#include <cstdint>

#include "nsCOMPtr.h"
#include "nsIFile.h"

class nsWebserverIOStagingFile {
 public:
  // `aSpool`: the number of the spool the file was made for, 0 for none.
  nsWebserverIOStagingFile(nsIFile* aFile, nsIFile* aDirectory, uint64_t aSpool = 0)
      : mFile(aFile), mDirectory(aDirectory), mSpool(aSpool) {}
  ~nsWebserverIOStagingFile() {
    bool exists = false;
    // Failures are ignored: the next preparation of the directory after a
    // restart removes what is left.
    if (mFile && NS_SUCCEEDED(mFile->Exists(&exists)) && exists) (void)mFile->Remove(true);
  }
  nsWebserverIOStagingFile(const nsWebserverIOStagingFile&) = delete;
  nsWebserverIOStagingFile& operator=(const nsWebserverIOStagingFile&) = delete;

  nsIFile* File() const { return mFile; }
  // The file is someone else's from now on: it stays when the holder goes.
  void HandOver() { mFile = nullptr; }
  nsIFile* Directory() const { return mDirectory; }
  uint64_t Spool() const { return mSpool; }

 private:
  nsCOMPtr<nsIFile> mFile;
  const nsCOMPtr<nsIFile> mDirectory;
  const uint64_t mSpool;
};

#endif
