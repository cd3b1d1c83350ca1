/*
 * Keeps observers by topic and calls them on the notifying thread. Notifying and enumerating both
 * go through LiveObservers, which copies strong references under mLock and weeds out registrations
 * whose object has gone. Observers are then called without the lock. Removed registrations are
 * also released after unlocking, because a release can run an observer's destructor, which may
 * call back into this service.
 */
#include "components/ObserverService.h"

#include "nsArrayEnumerator.h"
#include "nsWeakReference.h"

namespace vemto::core {

NS_IMPL_ISUPPORTS(ObserverService, nsIObserverService)

namespace {
// Asking for nsISupports gives an object's canonical pointer, so an observer is recognised
// whichever interface pointer it is passed by. The result carries no reference and serves for
// comparison.
nsISupports* IdentityOf(nsIObserver* observer) {
  nsCOMPtr<nsISupports> id = do_QueryInterface(observer);
  return id.get();
}
}  // namespace

// Duplicates are not checked: an observer added twice to a topic is called twice, and each
// RemoveObserver takes away one registration, the earliest.
NS_IMETHODIMP ObserverService::AddObserver(nsIObserver* aObserver, const char* aTopic,
                                           bool aOwnsWeak) {
  if (!aObserver || !aTopic) return NS_ERROR_INVALID_ARG;
  Registration reg;
  reg.identity = IdentityOf(aObserver);
  if (aOwnsWeak) {
    nsresult rv;
    reg.weak = do_GetWeakReference(aObserver, &rv);
    // An observer that cannot give a weak reference is held strongly instead.
    if (!reg.weak) reg.strong = aObserver;
  } else {
    reg.strong = aObserver;
  }
  std::lock_guard<std::mutex> guard(mLock);
  mTopics[aTopic].push_back(std::move(reg));
  return NS_OK;
}

NS_IMETHODIMP ObserverService::RemoveObserver(nsIObserver* aObserver, const char* aTopic) {
  if (!aObserver || !aTopic) return NS_ERROR_INVALID_ARG;
  nsISupports* identity = IdentityOf(aObserver);
  std::vector<Registration> removed;  // released after the lock is dropped
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mTopics.find(aTopic);
  if (it == mTopics.end()) return NS_ERROR_FAILURE;
  auto& regs = it->second;
  for (auto r = regs.begin(); r != regs.end(); ++r) {
    if (r->identity == identity) {
      removed.push_back(std::move(*r));
      regs.erase(r);
      // Erasing the topic also destroys the vector that regs refers to, so neither may be touched
      // after this.
      if (regs.empty()) mTopics.erase(it);
      return NS_OK;
    }
  }
  return NS_ERROR_FAILURE;
}

std::vector<nsCOMPtr<nsIObserver>> ObserverService::LiveObservers(const std::string& topic) {
  std::vector<nsCOMPtr<nsIObserver>> live;
  // Declared before the guard, so it is destroyed after the guard has unlocked.
  std::vector<Registration> dead;
  std::lock_guard<std::mutex> guard(mLock);
  auto add = [&](std::vector<Registration>& regs) {
    for (auto r = regs.begin(); r != regs.end();) {
      nsCOMPtr<nsIObserver> observer = r->strong;
      // A successful query yields a strong reference, which keeps the observer alive until the
      // caller is done with the snapshot.
      if (!observer && r->weak) observer = do_QueryReferent(r->weak);
      if (!observer) {  // its object is gone
        dead.push_back(std::move(*r));
        r = regs.erase(r);
        continue;
      }
      live.push_back(observer);
      ++r;
    }
  };
  if (auto it = mTopics.find(topic); it != mTopics.end()) add(it->second);
  // Observers under "*" hear every topic, after the topic's own. Without this test, a notification
  // for "*" itself would reach them twice.
  if (topic != "*")
    if (auto it = mTopics.find("*"); it != mTopics.end()) add(it->second);
  return live;
}

NS_IMETHODIMP ObserverService::NotifyObservers(nsISupports* aSubject, const char* aTopic,
                                               const char16_t* aData) {
  if (!aTopic) return NS_ERROR_INVALID_ARG;
  // An observer removed by an earlier one in this pass is still called, as the snapshot holds it.
  // The result of Observe is ignored.
  for (auto& observer : LiveObservers(aTopic)) observer->Observe(aSubject, aTopic, aData);
  return NS_OK;
}

NS_IMETHODIMP ObserverService::EnumerateObservers(const char* aTopic,
                                                  nsISimpleEnumerator** aResult) {
  if (!aTopic || !aResult) return NS_ERROR_INVALID_ARG;
  std::vector<nsCOMPtr<nsISupports>> items;
  for (auto& observer : LiveObservers(aTopic)) items.emplace_back(observer.get());
  *aResult = NS_NewArrayEnumerator(std::move(items)).take();
  return NS_OK;
}

void ObserverService::Clear() {
  std::map<std::string, std::vector<Registration>> old;
  {
    std::lock_guard<std::mutex> guard(mLock);
    // After the swap the registrations die with old, outside the lock.
    old.swap(mTopics);
  }
}

}  // namespace vemto::core
