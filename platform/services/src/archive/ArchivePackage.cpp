/*
 * Holds one package from loading to its end: the temporary file, the zip reader on it and those
 * waiting for it. TemporaryPath names the file, and Complete opens it and moves the state once
 * from Loading to Ready or Failed. Waiters run directly on the completing thread, observers are
 * told on the main thread. mLock guards the shared fields but is released before callbacks run, so
 * they may call back into the package.
 */
#include "archive/ArchivePackage.h"

#include <stdlib.h>
#include <unistd.h>

#include "archive/ArchiveMembers.h"
#include "nsComponentManagerUtils.h"
#include "nsDirectoryServiceUtils.h"
#include "nsIFile.h"
#include "nsLocalFile.h"
#include "nsString.h"
#include "nsThreadUtils.h"

namespace vemto::archive {

namespace {

std::string TemporaryFolder() {
  nsCOMPtr<nsIFile> folder;
  nsAutoCString path;
  if (NS_SUCCEEDED(NS_GetSpecialDirectory(NS_OS_TEMP_DIR, getter_AddRefs(folder))) &&
      NS_SUCCEEDED(folder->GetNativePath(path)) && !path.IsEmpty())
    return std::string(path.get(), path.Length());
  return "/tmp";
}

// Sets aReader only when the file opened and passed the limits; on failure it stays as it was.
nsresult OpenReader(const std::string& aPath, nsCOMPtr<nsIZipReader>& aReader) {
  nsCOMPtr<nsIFile> file;
  nsresult rv =
      NS_NewNativeLocalFile(nsDependentCString(aPath.c_str(), nsACString::size_type(aPath.size())),
                            false, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIZipReader> reader = do_CreateInstance(NS_ZIPREADER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (rv = reader->Open(file); NS_FAILED(rv)) return rv;
  if (rv = CheckPackageLimits(reader); NS_FAILED(rv)) {
    reader->Close();
    return rv;
  }
  aReader = reader;
  return NS_OK;
}

}  // namespace

ArchivePackage::~ArchivePackage() {
  if (mReader) mReader->Close();
  // Streams already handed out keep the archive open by themselves.
  if (!mPath.empty()) unlink(mPath.c_str());
}

ArchivePackage::State ArchivePackage::GetState() {
  std::lock_guard lock(mLock);
  return mState;
}

nsresult ArchivePackage::Failure() {
  std::lock_guard lock(mLock);
  return mFailure;
}

nsCOMPtr<nsIZipReader> ArchivePackage::Reader() {
  std::lock_guard lock(mLock);
  return mReader;
}

// The user's locale comes before the package's own, since FindMember prefers earlier entries;
// unset ones are left out.
std::vector<std::string> ArchivePackage::Locales() {
  std::lock_guard lock(mLock);
  std::vector<std::string> locales;
  for (const std::string* locale : {&mUserLocale, &mLocale})
    if (!locale->empty()) locales.push_back(*locale);
  return locales;
}

void ArchivePackage::SetLocale(const std::string& aLocale) {
  std::lock_guard lock(mLock);
  mLocale = aLocale;
}

void ArchivePackage::SetUserLocale(const std::string& aLocale) {
  std::lock_guard lock(mLock);
  mUserLocale = aLocale;
}

// Calls aReady exactly once per completion: later, from Complete, while loading, or at once on the
// calling thread when the result is known.
void ArchivePackage::WhenDone(std::function<void(nsresult)> aReady) {
  nsresult status = NS_OK;
  {
    std::lock_guard lock(mLock);
    if (mState == State::Loading) {
      mWaiters.push_back(std::move(aReady));
      return;
    }
    status = mFailure;
  }
  aReady(status);
}

void ArchivePackage::AddObserver(nsIRequestObserver* aObserver) {
  if (!aObserver) return;
  nsresult status = NS_OK;
  {
    std::lock_guard lock(mLock);
    if (mState == State::Loading) {
      mObservers.emplace_back(aObserver);
      return;
    }
    status = mFailure;
  }
  // A late observer gets the stored status with a null request, still from the main thread and not
  // from within this call.
  NotifyObservers({aObserver}, nullptr, status);
}

std::string ArchivePackage::TemporaryPath() {
  std::lock_guard lock(mLock);
  if (mPath.empty()) {
    std::string pattern = TemporaryFolder() + "/vemto-package-XXXXXX";
    // mkstemp replaces the X's in place and creates the file, which reserves the name; only the
    // path is needed afterwards. Later calls return the same path.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return {};
    close(fd);
    mPath = pattern;
  }
  return mPath;
}

void ArchivePackage::Complete(nsresult aStatus, nsIRequest* aRequest) {
  nsCOMPtr<nsIZipReader> reader;
  if (NS_SUCCEEDED(aStatus)) {
    // The file is opened ahead of the locked block, as TemporaryPath takes mLock itself.
    const std::string path = TemporaryPath();
    aStatus = path.empty() ? NS_ERROR_FILE_ACCESS_DENIED : OpenReader(path, reader);
  }
  std::vector<nsCOMPtr<nsIRequestObserver>> observers;
  std::vector<std::function<void(nsresult)>> waiters;
  {
    std::lock_guard lock(mLock);
    // Only the first completion counts; a later one changes nothing and notifies nobody.
    if (mState != State::Loading) return;
    mState = NS_SUCCEEDED(aStatus) ? State::Ready : State::Failed;
    mFailure = aStatus;
    mReader = reader;
    // The lists are emptied in the same locked step that ends Loading. A callback is therefore
    // either in them or sees the final state, never both or neither.
    observers.swap(mObservers);
    waiters.swap(mWaiters);
  }
  for (auto& waiter : waiters) waiter(aStatus);
  NotifyObservers(std::move(observers), aRequest, aStatus);
}

void ArchivePackage::NotifyObservers(std::vector<nsCOMPtr<nsIRequestObserver>> aObservers,
                                     nsIRequest* aRequest, nsresult aStatus) {
  if (aObservers.empty()) return;
  // The runnable owns references to the request and observers, which keeps them alive until it has
  // run.
  nsCOMPtr<nsIRequest> request = aRequest;
  NS_DispatchToMainThread(
      NS_NewRunnableFunction("ArchivePackage::NotifyObservers", [aObservers, request, aStatus] {
        for (const auto& observer : aObservers) observer->OnStopRequest(request, nullptr, aStatus);
      }));
}

}  // namespace vemto::archive
