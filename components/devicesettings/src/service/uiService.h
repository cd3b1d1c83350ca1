// The settings root service, one per process: it holds one object of each
// area but AV capture, and runs the self-test of the areas.
#ifndef DEVICESETTINGS_SERVICE_UISERVICE_H
#define DEVICESETTINGS_SERVICE_UISERVICE_H

#include <mutex>

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "uiIAudio.h"
#include "uiIAuthentication.h"
#include "uiIDigitalTvReceiver.h"
#include "uiIDisplay.h"
#include "uiIDns.h"
#include "uiILan.h"
#include "uiINtp.h"
#include "uiIProxy.h"
#include "uiIService.h"
#include "uiISystem.h"
#include "uiIVorndell.h"
#include "uiIWlan.h"
#include "uiIWwan.h"

class uiService final : public uiIService {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIISERVICE

  uiService();

 private:
  ~uiService() = default;

  // Remote callers reach one root service from many threads: every read
  // and every swap of an area takes this lock (a null area empties it).
  template <class Area>
  nsresult Get(const nsCOMPtr<Area>& aMember, Area** aArea);
  template <class Area>
  nsresult Set(nsCOMPtr<Area>& aMember, Area* aArea);

  const nsCOMPtr<nsILog4Logger> mLogger;  // "ui"; null: the object logs nothing
  std::mutex mLock;
  nsCOMPtr<uiIAudio> mAudio;
  nsCOMPtr<uiIAuthentication> mAuthentication;
  nsCOMPtr<uiIDisplay> mDisplay;
  nsCOMPtr<uiIDns> mDns;
  nsCOMPtr<uiILan> mLan;
  nsCOMPtr<uiINtp> mNtp;
  nsCOMPtr<uiIVorndell> mVorndell;
  nsCOMPtr<uiIProxy> mProxy;
  nsCOMPtr<uiISystem> mSystem;
  nsCOMPtr<uiIWlan> mWlan;
  nsCOMPtr<uiIWwan> mWwan;
  nsCOMPtr<uiIDigitalTvReceiver> mDigitalTvReceiver;
};

#endif
