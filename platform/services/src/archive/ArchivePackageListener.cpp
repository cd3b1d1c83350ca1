/*
 * Streams one package into its temporary file: the start opens it, each chunk is appended, and the
 * stop closes it and completes the package. The first local failure stays in mFailure, and later
 * data calls return it at once.
 */
#include "archive/ArchivePackageListener.h"

#include <string>

#include "archive/ArchiveMembers.h"
#include "nsIInputStream.h"

namespace vemto::archive {

NS_IMPL_ISUPPORTS(ArchivePackageListener, nsIStreamListener, nsIRequestObserver)

ArchivePackageListener::~ArchivePackageListener() {
  if (mFile) fclose(mFile);
  // A transfer that never ended leaves nothing waiting for it.
  if (mPackage) mPackage->Complete(NS_BINDING_ABORTED, nullptr);
}

NS_IMETHODIMP ArchivePackageListener::OnStartRequest(nsIRequest*, nsISupports*) {
  // A repeated start keeps the open file, since opening it again with "wb" would drop the bytes
  // already written.
  if (mFile) return NS_OK;
  const std::string path = mPackage ? mPackage->TemporaryPath() : std::string();
  mFile = path.empty() ? nullptr : fopen(path.c_str(), "wb");
  if (!mFile) mFailure = NS_ERROR_FILE_ACCESS_DENIED;
  return mFailure;
}

NS_IMETHODIMP ArchivePackageListener::OnDataAvailable(nsIRequest*, nsISupports*,
                                                      nsIInputStream* aStream, uint64_t,
                                                      uint32_t aCount) {
  if (!aStream) return NS_ERROR_NULL_POINTER;
  if (NS_FAILED(mFailure)) return mFailure;
  if (!mFile) return mFailure = NS_ERROR_NOT_INITIALIZED;
  // Checked before any of the chunk is written, so the file never grows past kMaxPackageBytes.
  if (mReceived + aCount > kMaxPackageBytes) return mFailure = NS_ERROR_FILE_TOO_BIG;
  char buffer[16 * 1024];
  while (aCount > 0) {
    uint32_t read = 0;
    nsresult rv = aStream->Read(buffer, std::min<uint32_t>(aCount, sizeof buffer), &read);
    if (NS_FAILED(rv)) return mFailure = rv;
    if (read == 0) break;
    if (fwrite(buffer, 1, read, mFile) != read) return mFailure = NS_ERROR_FILE_NO_DEVICE_SPACE;
    mReceived += read;
    aCount -= read;
  }
  return NS_OK;
}

NS_IMETHODIMP ArchivePackageListener::OnStopRequest(nsIRequest* aRequest, nsISupports*,
                                                    uint32_t aStatus) {
  // fclose writes out what stdio still buffers, so a full disk may show only here.
  if (mFile && fclose(mFile) != 0 && NS_SUCCEEDED(mFailure))
    mFailure = NS_ERROR_FILE_NO_DEVICE_SPACE;
  mFile = nullptr;
  if (NS_SUCCEEDED(aStatus) && NS_FAILED(mFailure)) aStatus = mFailure;
  // Moving the pointer out leaves mPackage null, so the destructor does not complete the package
  // again.
  std::shared_ptr<ArchivePackage> package = std::move(mPackage);
  if (package) package->Complete(aStatus, aRequest);
  return NS_OK;
}

}  // namespace vemto::archive
