// Takes a package's bytes as a stream listener and writes them to the
// package's temporary file; the end of the transfer completes the package.
#ifndef VEMTO_SERVICES_ARCHIVEPACKAGELISTENER_H
#define VEMTO_SERVICES_ARCHIVEPACKAGELISTENER_H

#include <cstdio>
#include <memory>

#include "archive/ArchivePackage.h"
#include "nsIStreamListener.h"

namespace vemto::archive {

class ArchivePackageListener final : public nsIStreamListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER

  explicit ArchivePackageListener(std::shared_ptr<ArchivePackage> aPackage)
      : mPackage(std::move(aPackage)) {}

 private:
  ~ArchivePackageListener();

  std::shared_ptr<ArchivePackage> mPackage;
  FILE* mFile = nullptr;
  uint64_t mReceived = 0;
  nsresult mFailure = NS_OK;
};

}  // namespace vemto::archive

#endif
