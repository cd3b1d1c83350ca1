/*
 * Creates one object per settings area at construction, then hands the areas out and replaces them
 * on request under a single lock. A macro generates each area's getter and setter, which only
 * forward to the Get and Set templates, so the locking is written once. The self-test receives
 * this object and fetches the areas through the same getters, so it runs on whatever a setter last
 * stored and passes over an area set to null.
 */
#include "service/uiService.h"

#include "audio/uiAudio.h"
#include "authentication/uiAuthentication.h"
#include "common/SettingsLogger.h"
#include "digitaltv/uiDigitalTvReceiver.h"
#include "display/uiDisplay.h"
#include "dns/uiDns.h"
#include "lan/uiLan.h"
#include "nsIClassInfo.h"
#include "ntp/uiNtp.h"
#include "proxy/uiProxy.h"
#include "service/SelfTest.h"
#include "system/uiSystem.h"
#include "vemto/ClassInfo.h"
#include "vorndell/uiVorndell.h"
#include "wlan/uiWlan.h"
#include "wwan/uiWwan.h"

NS_IMPL_CLASSINFO(uiService, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UISERVICE_CID,
                  uiIService)
NS_IMPL_ISUPPORTS_CI(uiService, uiIService)

// The areas are made directly, in this order; the digital-TV receiver looks
// its adapter up as it is made.
uiService::uiService() : mLogger(vemto::devicesettings::GetUiLogger()) {
  mVorndell = new uiVorndell();
  mAudio = new uiAudio();
  mAuthentication = new uiAuthentication();
  mDisplay = new uiDisplay();
  mDns = new uiDns();
  mLan = new uiLan();
  mNtp = new uiNtp();
  mProxy = new uiProxy();
  mSystem = new uiSystem();
  mWlan = new uiWlan();
  mWwan = new uiWwan();
  mDigitalTvReceiver = new uiDigitalTvReceiver();
}

template <class Area>
nsresult uiService::Get(const nsCOMPtr<Area>& aMember, Area** aArea) {
  // The reference is taken under the lock, as a concurrent Set could otherwise release the object
  // between reading the pointer and adding the reference. An emptied area yields null with NS_OK,
  // so callers must check the pointer.
  nsCOMPtr<Area> area;
  {
    std::lock_guard<std::mutex> hold(mLock);
    area = aMember;
  }
  area.forget(aArea);
  return NS_OK;
}

template <class Area>
nsresult uiService::Set(nsCOMPtr<Area>& aMember, Area* aArea) {
  // Declared outside the locked block: after the swap it holds the old area, whose last release
  // may run a destructor, and that must not happen while mLock is held.
  nsCOMPtr<Area> previous(aArea);
  {
    std::lock_guard<std::mutex> hold(mLock);
    aMember.swap(previous);
  }
  return NS_OK;  // the previous area goes here, outside the lock
}

#define UI_SERVICE_AREA(Name, Interface, member)                                       \
  NS_IMETHODIMP uiService::Get##Name(Interface** aArea) { return Get(member, aArea); } \
  NS_IMETHODIMP uiService::Set##Name(Interface* aArea) { return Set(member, aArea); }

UI_SERVICE_AREA(Audio, uiIAudio, mAudio)
UI_SERVICE_AREA(Authentication, uiIAuthentication, mAuthentication)
UI_SERVICE_AREA(Display, uiIDisplay, mDisplay)
UI_SERVICE_AREA(Dns, uiIDns, mDns)
UI_SERVICE_AREA(Lan, uiILan, mLan)
UI_SERVICE_AREA(Ntp, uiINtp, mNtp)
UI_SERVICE_AREA(Vorndell, uiIVorndell, mVorndell)
UI_SERVICE_AREA(Proxy, uiIProxy, mProxy)
UI_SERVICE_AREA(System, uiISystem, mSystem)
UI_SERVICE_AREA(Wlan, uiIWlan, mWlan)
UI_SERVICE_AREA(Wwan, uiIWwan, mWwan)
UI_SERVICE_AREA(DigitalTvReceiver, uiIDigitalTvReceiver, mDigitalTvReceiver)

#undef UI_SERVICE_AREA

NS_IMETHODIMP uiService::Test() {
  // mLock must not be held here: the self-test calls this object's getters, which lock it, and
  // std::mutex is not recursive.
  vemto::devicesettings::RunSelfTest(this, mLogger);
  return NS_OK;
}
