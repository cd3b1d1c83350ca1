// The holder of one staging file and of the temporary directory it lies in:
// when it goes, the file goes with it (a directory with its contents),
// unless a commit has moved it away already.
#ifndef IO_TRANSACTION_STAGINGFILE_H
#define IO_TRANSACTION_STAGINGFILE_H

#include "nsCOMPtr.h"
#include "nsIFile.h"

class nsWebserverIOStagingFile {
 public:
  nsWebserverIOStagingFile(nsIFile* aFile, nsIFile* aDirectory)
      : mFile(aFile), mDirectory(aDirectory) {}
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

 private:
  nsCOMPtr<nsIFile> mFile;
  const nsCOMPtr<nsIFile> mDirectory;
};

#endif
