#include "console/ConsoleService.h"

#include <prtime.h>

#include <mutex>
#include <utility>

#include "mozilla/RefPtr.h"
#include "nsIConsoleService.h"
#include "nsMemory.h"
#include "nsThreadUtils.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/Clock.h"

namespace vemto::core {

// ---- ConsoleMessage -----------------------------------------------------------

NS_IMPL_ISUPPORTS(ConsoleMessage, nsIConsoleMessage)

ConsoleMessage::ConsoleMessage(const char16_t* text)
    : mText(text ? text : u""), mTimeStamp(vemto::clock::NowMicroseconds() / PR_USEC_PER_MSEC) {}

NS_IMETHODIMP ConsoleMessage::GetMessageMoz(char16_t** aMessage) {
  if (!aMessage) return NS_ERROR_INVALID_ARG;
  *aMessage = NS_strdup(mText.get());
  return *aMessage ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP ConsoleMessage::GetLogLevel(int32_t* aLogLevel) {
  if (!aLogLevel) return NS_ERROR_INVALID_ARG;
  *aLogLevel = nsIConsoleMessage::info;
  return NS_OK;
}

NS_IMETHODIMP ConsoleMessage::GetTimeStamp(int64_t* aTimeStamp) {
  if (!aTimeStamp) return NS_ERROR_INVALID_ARG;
  *aTimeStamp = mTimeStamp;
  return NS_OK;
}

// ---- ConsoleService -----------------------------------------------------------

NS_IMPL_ISUPPORTS(ConsoleService, nsIConsoleService)

namespace {

nsISupports* IdentityOf(nsIConsoleListener* listener) {
  nsCOMPtr<nsISupports> identity = do_QueryInterface(listener);
  return identity.get();
}

}  // namespace

ConsoleService::ConsoleService() : mLock("ConsoleService") {}

NS_IMETHODIMP ConsoleService::RegisterListener(nsIConsoleListener* aListener) {
  if (!aListener) return NS_ERROR_INVALID_ARG;
  nsISupports* identity = IdentityOf(aListener);
  mozilla::MutexAutoLock guard(mLock);
  if (IsRegistered(identity)) return NS_ERROR_FAILURE;
  mListeners.push_back(Registration{identity, aListener});
  return NS_OK;
}

NS_IMETHODIMP ConsoleService::UnregisterListener(nsIConsoleListener* aListener) {
  if (!aListener) return NS_ERROR_INVALID_ARG;
  nsISupports* identity = IdentityOf(aListener);
  nsCOMPtr<nsIConsoleListener> removed;  // released after the lock is dropped
  {
    mozilla::MutexAutoLock guard(mLock);
    for (auto it = mListeners.begin(); it != mListeners.end(); ++it) {
      if (it->identity == identity) {
        removed = std::move(it->listener);
        mListeners.erase(it);
        return NS_OK;
      }
    }
  }
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP ConsoleService::LogStringMessage(const char16_t* aMessage) {
  if (!aMessage) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIConsoleMessage> message = new ConsoleMessage(aMessage);
  return LogMessage(message);
}

NS_IMETHODIMP ConsoleService::LogMessage(nsIConsoleMessage* aMessage) {
  if (!aMessage) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIConsoleMessage> dropped;  // released after the lock is dropped
  {
    mozilla::MutexAutoLock guard(mLock);
    if (mKept.size() == kKeptMessages) {
      dropped = std::move(mKept.front());
      mKept.pop_front();
    }
    mKept.emplace_back(aMessage);
  }

  if (NS_IsMainThread()) {
    DeliverOnMainThread(aMessage);
    return NS_OK;
  }
  RefPtr<ConsoleService> self(this);
  nsCOMPtr<nsIConsoleMessage> message(aMessage);
  // The message is kept either way; if the main thread no longer takes
  // events (shutting down), there is nobody left to tell.
  NS_DispatchToMainThread(NS_NewRunnableFunction(
      "ConsoleService::Deliver", [self, message] { self->DeliverOnMainThread(message); }));
  return NS_OK;
}

NS_IMETHODIMP ConsoleService::Reset() {
  std::deque<nsCOMPtr<nsIConsoleMessage>> old;  // released after the lock is dropped
  mozilla::MutexAutoLock guard(mLock);
  old.swap(mKept);
  return NS_OK;
}

std::vector<nsCOMPtr<nsIConsoleMessage>> ConsoleService::KeptMessages() {
  mozilla::MutexAutoLock guard(mLock);
  return {mKept.begin(), mKept.end()};
}

void ConsoleService::DeliverOnMainThread(nsIConsoleMessage* message) {
  mUndelivered.emplace_back(message);
  if (mDelivering) return;  // the loop below, further up this stack, takes it
  mDelivering = true;
  while (!mUndelivered.empty()) {
    nsCOMPtr<nsIConsoleMessage> next = std::move(mUndelivered.front());
    mUndelivered.pop_front();
    // Listeners run without the lock, so they may log, register or
    // unregister; one removed by an earlier listener is not called.
    for (const Registration& reg : ListenerSnapshot()) {
      bool stillRegistered;
      {
        mozilla::MutexAutoLock guard(mLock);
        stillRegistered = IsRegistered(reg.identity);
      }
      if (stillRegistered) reg.listener->Observe(next);
    }
  }
  mDelivering = false;
}

std::vector<ConsoleService::Registration> ConsoleService::ListenerSnapshot() {
  mozilla::MutexAutoLock guard(mLock);
  return mListeners;
}

bool ConsoleService::IsRegistered(nsISupports* identity) {
  for (const Registration& reg : mListeners)
    if (reg.identity == identity) return true;
  return false;
}

// ---- registration -------------------------------------------------------------

namespace {

constexpr nsCID kConsoleServiceCID = NS_CONSOLESERVICE_CID;

// One service per process run, whether it is got as a service or created as
// an instance; Shutdown drops it (and with it the listeners it holds).
struct ServiceSlot {
  std::mutex lock;
  RefPtr<ConsoleService> instance;
};

ServiceSlot& Slot() {
  static ServiceSlot slot;
  return slot;
}

nsresult ConsoleServiceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_INVALID_ARG;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  RefPtr<ConsoleService> service;
  {
    std::lock_guard<std::mutex> guard(Slot().lock);
    if (!Slot().instance) Slot().instance = new ConsoleService();
    service = Slot().instance;
  }
  return service->QueryInterface(iid, result);
}

void ReleaseConsoleService() {
  RefPtr<ConsoleService> old;  // released outside the lock: listeners may run code
  std::lock_guard<std::mutex> guard(Slot().lock);
  old.swap(Slot().instance);
}

}  // namespace

VEMTO_BUILTIN_CLASS(kConsoleServiceCID, NS_CONSOLESERVICE_CONTRACTID, ConsoleServiceConstructor);
VEMTO_BUILTIN_LIFECYCLE(nullptr, ReleaseConsoleService);

}  // namespace vemto::core
