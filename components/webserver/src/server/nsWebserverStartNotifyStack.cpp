#include "server/nsWebserverStartNotifyStack.h"

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIObserver.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "vemto/CategoryEntries.h"

namespace {

constexpr char kServicePrefix[] = "service,";

// The names of a comma-separated list; empty parts are dropped and nothing
// is trimmed.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsWebserverStartNotifyStack, nsIRunnable)

nsWebserverStartNotifyStack::nsWebserverStartNotifyStack(const nsAString& data)
    : mData(data), mLock("nsWebserverStartNotifyStack") {}

nsresult nsWebserverStartNotifyStack::Start() {
  std::vector<vemto::CategoryEntry> entries;
  nsresult rv = vemto::GetCategoryEntries(kCategory, entries);
  NS_ENSURE_SUCCESS(rv, rv);

  for (const vemto::CategoryEntry& entry : entries) {
    PendingObserver observer{entry.name, false};
    if (observer.name.compare(0, sizeof kServicePrefix - 1, kServicePrefix) == 0) {
      observer.isService = true;
      observer.name.erase(0, sizeof kServicePrefix - 1);
    }
    mozilla::MutexAutoLock lock(mLock);
    if (!entry.value.empty()) {
      std::vector<std::string> waitsFor = SplitNames(entry.value);
      mWaitedFor.insert(waitsFor.begin(), waitsFor.end());
      mOrder.emplace(observer.name, std::move(waitsFor));  // the first list for a name stays
    }
    mPending.push_back(std::move(observer));
  }
  return Run();
}

std::vector<nsWebserverStartNotifyStack::PendingObserver>
nsWebserverStartNotifyStack::TakeReadyLocked() {
  std::vector<PendingObserver> ready;
  auto isReady = [this](const PendingObserver& observer) {
    auto order = mOrder.find(observer.name);
    if (order == mOrder.end()) return true;
    for (const auto& name : order->second)
      if (!mDone.count(name)) return false;
    return true;
  };
  std::vector<PendingObserver> stillPending;
  for (auto& observer : mPending) {
    if (isReady(observer))
      ready.push_back(std::move(observer));
    else
      stillPending.push_back(std::move(observer));
  }
  mPending = std::move(stillPending);
  return ready;
}

NS_IMETHODIMP nsWebserverStartNotifyStack::Run() {
  mozilla::MutexAutoLock lock(mLock);
  ++mRunningPasses;
  for (;;) {
    std::vector<PendingObserver> ready = TakeReadyLocked();
    if (ready.empty()) break;
    // Observers run without the lock: they may call Done at once, or start
    // work on other threads that call it.
    mozilla::MutexAutoUnlock unlock(mLock);
    for (const auto& observer : ready) Tell(observer);
  }
  --mRunningPasses;
  return NS_OK;
}

void nsWebserverStartNotifyStack::Tell(const PendingObserver& observer) {
  nsCOMPtr<nsIObserver> target;
  if (observer.isService)
    target = do_GetService(observer.name.c_str());
  else
    target = do_CreateInstance(observer.name.c_str());
  if (!target) {
    // An observer that cannot be had must not hold up those that wait for it.
    MarkDone(observer.name);
    return;
  }
  RefPtr<nsWebserverStartNotifyCallback> callback =
      new nsWebserverStartNotifyCallback(this, observer.name);
  target->Observe(static_cast<nsIWebserverStartNotifyCallback*>(callback), kTopic, mData.get());
  if (!callback->IsDeferred()) MarkDone(observer.name);
}

void nsWebserverStartNotifyStack::MarkDone(const std::string& name) {
  mozilla::MutexAutoLock lock(mLock);
  mDone.insert(name);
}

void nsWebserverStartNotifyStack::ObserverDone(const std::string& name) {
  mozilla::MutexAutoLock lock(mLock);
  mDone.insert(name);
  // A running pass looks at the done set again before it ends; otherwise
  // only a name that somebody waits for can make anyone ready.
  if (mRunningPasses == 0 && mWaitedFor.count(name)) NS_DispatchToMainThread(this);
}

NS_IMPL_ISUPPORTS(nsWebserverStartNotifyCallback, nsIWebserverStartNotifyCallback)

NS_IMETHODIMP nsWebserverStartNotifyCallback::Defer() {
  mDeferred = true;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverStartNotifyCallback::Done() {
  mStack->ObserverDone(mName);
  return NS_OK;
}
