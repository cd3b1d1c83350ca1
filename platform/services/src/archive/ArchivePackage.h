// One registered package: its bytes in a temporary file, its zip reader
// once they are all there, and who waits for it.
#ifndef VEMTO_SERVICES_ARCHIVEPACKAGE_H
#define VEMTO_SERVICES_ARCHIVEPACKAGE_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIRequest.h"
#include "nsIRequestObserver.h"
#include "nsIZipReader.h"

namespace vemto::archive {

class ArchivePackage {
 public:
  enum class State { Loading, Ready, Failed };

  ArchivePackage(std::string aKey, std::string aVersion, bool aIsWidget)
      : key(std::move(aKey)), version(std::move(aVersion)), isWidget(aIsWidget) {}
  ~ArchivePackage();
  ArchivePackage(const ArchivePackage&) = delete;
  ArchivePackage& operator=(const ArchivePackage&) = delete;

  const std::string key;
  const std::string version;
  const bool isWidget;

  State GetState();
  // NS_OK, or why the package failed.
  nsresult Failure();
  // The reader of a ready package, else null.
  nsCOMPtr<nsIZipReader> Reader();
  // The locales its members are looked for in, most wanted first: the
  // user's, then the package's default.
  std::vector<std::string> Locales();
  void SetLocale(const std::string& aLocale);
  void SetUserLocale(const std::string& aLocale);

  // Runs aReady (on the thread that completes the package, or at once when
  // it is no longer loading) with NS_OK or the package's failure.
  void WhenDone(std::function<void(nsresult)> aReady);
  // Told, on the main thread, when the package is done. A package that is
  // done already tells it from a later event.
  void AddObserver(nsIRequestObserver* aObserver);

  // The temporary file the bytes go to (made on first use); empty on failure.
  std::string TemporaryPath();
  // Opens the reader on the bytes received (aStatus: how the transfer
  // ended), and tells everyone waiting.
  void Complete(nsresult aStatus, nsIRequest* aRequest);

  // Lock count of lockZipReader.
  uint32_t locks = 0;

 private:
  void NotifyObservers(std::vector<nsCOMPtr<nsIRequestObserver>> aObservers, nsIRequest* aRequest,
                       nsresult aStatus);

  std::mutex mLock;
  State mState = State::Loading;
  nsresult mFailure = NS_OK;
  std::string mPath;
  std::string mLocale;
  std::string mUserLocale;
  nsCOMPtr<nsIZipReader> mReader;
  std::vector<nsCOMPtr<nsIRequestObserver>> mObservers;
  std::vector<std::function<void(nsresult)>> mWaiters;
};

}  // namespace vemto::archive

#endif
