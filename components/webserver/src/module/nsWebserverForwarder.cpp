/*
 * Packs a call on nsIWebserver into a single nsXPTCVariant slot and hands it, with the method's
 * index, to InvokeInOtherProcess, whose nsresult goes back to the caller unchanged. Setters put
 * the value in the slot itself, while getters put the address of the caller's variable there. The
 * object holds no state besides its reference count. Registration gives the platform
 * MakeForwarder, and unregistration must name the same contract and interface.
 */
#include "module/nsWebserverForwarder.h"

#include "mozilla/RefPtr.h"
#include "nsError.h"
#include "nsISupportsImpl.h"
#include "nsIWebserver.h"
#include "vemto/MultiProcessProxy.h"
#include "xptcall.h"

namespace vemto::webserver {

namespace {

// nsIWebserver's methods, by index (nsISupports's three come first).
enum : uint16_t { kGetIsStarted = 3, kSetIsStarted = 4, kGetLoadPercent = 5, kSetThreadStatus = 6 };

class nsWebserverForwarder final : public nsIWebserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  NS_IMETHOD GetIsStarted(bool* aIsStarted) override { return Get(kGetIsStarted, aIsStarted); }
  NS_IMETHOD SetIsStarted(bool aIsStarted) override {
    nsXPTCVariant slot;
    // The slot's type has to match the member of val that is filled: T_BOOL goes with val.b, T_U16
    // with val.u16.
    slot.Init(nsXPTType::T_BOOL);
    slot.val.b = aIsStarted;
    return Call(kSetIsStarted, &slot);
  }
  NS_IMETHOD GetLoadPercent(uint16_t* aLoadPercent) override {
    return Get(kGetLoadPercent, aLoadPercent);
  }
  NS_IMETHOD SetThreadStatus(uint16_t aStatus) override {
    nsXPTCVariant slot;
    slot.Init(nsXPTType::T_U16);
    slot.val.u16 = aStatus;
    return Call(kSetThreadStatus, &slot);
  }

 private:
  ~nsWebserverForwarder() = default;

  // A getter's one out-parameter, filled by the other process's answer.
  template <typename T>
  static nsresult Get(uint16_t aMethod, T* aResult) {
    if (!aResult) return NS_ERROR_NULL_POINTER;
    nsXPTCVariant slot;
    // GetLoadPercent, for example, sends index 5 with the address of the caller's uint16_t, so
    // aResult must stay valid until Call returns.
    slot.InitIndirect(aResult);
    return Call(aMethod, &slot);
  }
  static nsresult Call(uint16_t aMethod, nsXPTCVariant* aSlot) {
    // The 1 is the number of slots; a method with more parameters would need an array and its own
    // count.
    return vemto::InvokeInOtherProcess(NS_WEBSERVER_CONTRACTID, NS_GET_IID(nsIWebserver), aMethod,
                                       1, aSlot);
  }
};
NS_IMPL_ISUPPORTS(nsWebserverForwarder, nsIWebserver)

nsresult MakeForwarder(const nsIID& aIID, void** aResult) {
  RefPtr<nsWebserverForwarder> forwarder = new nsWebserverForwarder();
  return forwarder->QueryInterface(aIID, aResult);
}

}  // namespace

nsresult RegisterWebserverForwarder() {
  return vemto::RegisterProxyForwarder(NS_WEBSERVER_CONTRACTID, NS_GET_IID(nsIWebserver),
                                       MakeForwarder);
}

void UnregisterWebserverForwarder() {
  vemto::UnregisterProxyForwarder(NS_WEBSERVER_CONTRACTID, NS_GET_IID(nsIWebserver));
}

}  // namespace vemto::webserver
