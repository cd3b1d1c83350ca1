#ifndef VEMTO_OBSERVERSERVICE_H
#define VEMTO_OBSERVERSERVICE_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIWeakReference.h"

namespace vemto::core {

// Observers by topic; each is held strongly or through a weak reference.
// Notification runs on the caller's thread, over a snapshot taken under the
// lock, so observers may add or remove observers while being notified.
class ObserverService final : public nsIObserverService {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIOBSERVERSERVICE

  ObserverService() = default;
  void Clear();

 private:
  ~ObserverService() = default;

  struct Registration {
    nsCOMPtr<nsIObserver> strong;
    nsCOMPtr<nsIWeakReference> weak;
    nsISupports* identity;  // for RemoveObserver; never dereferenced
  };
  std::vector<nsCOMPtr<nsIObserver>> LiveObservers(const std::string& topic);

  std::mutex mLock;
  std::map<std::string, std::vector<Registration>> mTopics;
};

}  // namespace vemto::core

#endif
