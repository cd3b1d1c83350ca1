#include "service/SelfTest.h"

#include <string>

#include "Log4Sequence.h"
#include "nsIPrefBranch.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "uiIAudio.h"
#include "uiIAuthentication.h"
#include "uiIDisplay.h"
#include "uiIDns.h"
#include "uiILan.h"
#include "uiINtp.h"
#include "uiIProxy.h"
#include "uiISystem.h"
#include "uiIVorndell.h"
#include "uiIWlan.h"
#include "uiIWwan.h"
#include "vemto/PrefChange.h"

namespace vemto::devicesettings {

namespace {

constexpr char kRule[] = "----------------------  ";
constexpr char kError[] = "  ERROR ";

// One area's run: a failed step logs its error line, and the area's
// remaining steps and its end line are skipped.
class AreaRun {
 public:
  explicit AreaRun(nsILog4Logger* aLogger) : mLogger(aLogger) {}
  // False (after the error line) when `aResult` failed.
  bool Step(nsresult aResult, const char* aError = kError) {
    if (NS_SUCCEEDED(aResult)) return true;
    LOG4_ERROR(mLogger, "%s", aError);
    return false;
  }

 private:
  nsILog4Logger* const mLogger;
};

bool Audio(uiIAudio* a, AreaRun& run) {
  bool flag1 = false, flag2 = false;
  uint8_t level1 = 0, level2 = 0;
  nsAutoCString connector;
  return run.Step(a->GetAudioSettings(&flag1, &flag2, &level1, &level2, connector)) &&
         run.Step(a->SetAudioSettings(flag1, flag2, level1, level2, connector));
}

bool Authentication(uiIAuthentication* a, AreaRun& run) {
  nsAutoCString user, password;
  return run.Step(a->GetUserAccess(user, password)) && run.Step(a->SetUserAccess(user, password));
}

bool Display(uiIDisplay* a, AreaRun& run) {
  nsAutoCString mode, output;
  int16_t left = 0, top = 0, width = 0, height = 0;
  bool flag = false;
  if (!run.Step(a->GetDisplaySettings(mode, output))) return false;
  (void)a->GetDisplayArea(&left, &top, &width, &height);
  (void)a->GetDisplayFlag(&flag);
  return run.Step(a->SetDisplaySettings(mode, output)) &&
         run.Step(a->SetDisplayArea(left, top, width, height)) && run.Step(a->SetDisplayFlag(flag));
}

bool Dns(uiIDns* a, AreaRun& run) {
  bool enabled = false, isStatic = false;
  nsAutoCString primary, secondary;
  return run.Step(a->GetIsEnable(&enabled)) && run.Step(a->GetIsStatic(&isStatic)) &&
         (!isStatic || run.Step(a->GetServer(primary, secondary))) &&
         run.Step(a->SetIsEnable(enabled)) && run.Step(a->SetIsStatic(isStatic)) &&
         (!isStatic || run.Step(a->SetServer(primary, secondary)));
}

bool Lan(uiILan* a, AreaRun& run) {
  nsAutoCString name, mac, address, netmask, gateway;
  bool isStatic = false, addressFlag = false;
  (void)a->GetInterfaceName(name);
  if (!run.Step(a->GetIPv4Mac(mac)) || !run.Step(a->GetIsStatic(&isStatic))) return false;
  if (isStatic) (void)a->GetIPv4StaticAddress(address, netmask, gateway, &addressFlag);
  if (!run.Step(a->SetIsStatic(isStatic))) return false;
  if (isStatic) (void)a->SetIPv4StaticAddress(address, netmask, gateway, addressFlag);
  return true;
}

bool Wlan(uiIWlan* a, AreaRun& run) {
  nsAutoCString name, mac, address, netmask, gateway, text, wpaText;
  bool present = false, adapterFlag = false, isStatic = false, addressFlag = false, flag = false;
  int16_t v1 = 0, v2 = 0, v3 = 0, eap = 0, wpa1 = 0, wpa2 = 0;
  (void)a->GetInterfaceName(name);
  (void)a->GetIPv4Mac(mac);
  (void)a->GetIsPresent(&present);
  if (!run.Step(a->GetAdapterFlag(&adapterFlag)) || !run.Step(a->GetIsStatic(&isStatic)))
    return false;
  if (isStatic && !run.Step(a->GetIPv4StaticAddress(address, netmask, gateway, &addressFlag)))
    return false;
  if (!run.Step(a->GetConnectionSettings(text, &flag, &v1, &v2, &v3, &eap, &wpa1, &wpa2, wpaText)))
    return false;
  (void)a->SetAdapterFlag(adapterFlag);
  if (!run.Step(a->SetIsStatic(isStatic))) return false;
  if (isStatic) (void)a->SetIPv4StaticAddress(address, netmask, gateway, addressFlag);
  return run.Step(a->SetConnectionSettings(text, flag, v1, v2, v3, eap, wpa1, wpa2, wpaText));
}

bool Wwan(uiIWwan* a, AreaRun& run) {
  nsAutoCString name, mac, address, netmask, gateway, text;
  bool adapterFlag = false, isStatic = false, addressFlag = false;
  (void)a->GetInterfaceName(name);
  if (!run.Step(a->GetIPv4Mac(mac)) || !run.Step(a->GetAdapterFlag(&adapterFlag)) ||
      !run.Step(a->GetIsStatic(&isStatic)))
    return false;
  if (isStatic && !run.Step(a->GetIPv4StaticAddress(address, netmask, gateway, &addressFlag)))
    return false;
  if (!run.Step(a->GetWwanString(text))) return false;
  (void)a->SetAdapterFlag(adapterFlag);
  if (!run.Step(a->SetIsStatic(isStatic))) return false;
  if (isStatic) (void)a->SetIPv4StaticAddress(address, netmask, gateway, addressFlag);
  return run.Step(a->SetWwanString(text));
}

bool Ntp(uiINtp* a, AreaRun& run) {
  bool enabled = false;
  nsAutoCString server;
  return run.Step(a->GetIsEnable(&enabled)) && run.Step(a->GetServer(server)) &&
         run.Step(a->SetServer(server));
}

// Returns false without a line when the object does not answer the
// application interface.
bool Vorndell(uiIVorndell* a, AreaRun& run) {
  nsCOMPtr<uiIAppli> appli = do_QueryInterface(a);
  if (!appli) return false;
  nsAutoCString name, version, host;
  uint16_t port = 0;
  return run.Step(appli->GetName(name)) && run.Step(appli->GetVersion(version)) &&
         run.Step(a->GetServer(host, &port)) && run.Step(a->SetServer(host, port));
}

bool System(uiISystem* a, AreaRun& run, nsILog4Logger* aLogger) {
  nsAutoCString host, info2, info3, info4, info5, zone, date;
  if (!run.Step(a->GetDeviceInfos(host, info2, info3, info4, info5), "  ERROR in GetDeviceInfos"))
    return false;
  uint32_t count = 0;
  char** zones = nullptr;
  if (!run.Step(a->GetSupportedTimezones(&count, &zones))) return false;
  std::string list = "Liste des timezones : ";
  for (uint32_t i = 0; i < count; ++i) list += std::string("\n           ") + zones[i];
  if (zones) NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, zones);
  LOG4_DEBUG(aLogger, "%s", list.c_str());
  return run.Step(a->GetDate(zone, date), "  ERROR in GetDate") &&
         run.Step(a->SetDeviceInfos(host), "  ERROR in SetDeviceInfos");
}

bool Proxy(uiIProxy* a, AreaRun& run) {
  struct Values {
    bool enabled = false;
    nsAutoCString host, login, password;
    uint16_t port = 0;
  } http, https, ftp;
  bool enabled = false;
  return run.Step(a->GetIsEnable(&enabled)) &&
         run.Step(
             a->GetProxyHttp(&http.enabled, http.host, &http.port, http.login, http.password)) &&
         run.Step(a->GetProxyHttps(&https.enabled, https.host, &https.port, https.login,
                                   https.password)) &&
         run.Step(a->GetProxyFtp(&ftp.enabled, ftp.host, &ftp.port, ftp.login, ftp.password)) &&
         run.Step(a->SetIsEnable(enabled)) &&
         run.Step(a->SetProxyHttp(http.enabled, http.host, http.port, http.login, http.password)) &&
         run.Step(a->SetProxyHttps(https.enabled, https.host, https.port, https.login,
                                   https.password)) &&
         run.Step(a->SetProxyFtp(ftp.enabled, ftp.host, ftp.port, ftp.login, ftp.password));
}

// Logs the area's start line, runs it when the root service holds it, and
// logs the end line when every step ran. The area's values are read and
// written back as one change of the process (vemto::PrefChange): a change
// under way is waited for before its values are read, and none comes
// between the read and the write-back, so the self-test never writes back
// a value that was not kept (a withdrawn user name, with the password
// enciphered for it) nor undoes one that was (a new password). In the
// web-server process an area whose change cannot begin within the wait for
// the player is neither read nor written back, and logged.
template <class Area, class Getter, class Body>
void RunArea(uiIService* aService, nsILog4Logger* aLogger, const char* aName, Getter aGetter,
             Body aBody) {
  LOG4_DEBUG(aLogger, "%sBegin testing %s configuration", kRule, aName);
  nsCOMPtr<Area> area;
  (aService->*aGetter)(getter_AddRefs(area));
  if (!area) return;
  const auto held = vemto::PrefChange::HoldChangesForCaller();
  if (!held) {
    LOG4_ERROR(aLogger, "%s not tested: a change under way did not end in time", aName);
    return;
  }
  AreaRun run(aLogger);
  if (aBody(area.get(), run)) LOG4_DEBUG(aLogger, "%sEnd ", kRule);
}

}  // namespace

void RunSelfTest(uiIService* aService, nsILog4Logger* aLogger) {
  RunArea<uiIAudio>(aService, aLogger, "Audio", &uiIService::GetAudio, Audio);
  RunArea<uiIAuthentication>(aService, aLogger, "Authentication", &uiIService::GetAuthentication,
                             Authentication);
  RunArea<uiIDisplay>(aService, aLogger, "Display", &uiIService::GetDisplay, Display);
  RunArea<uiIDns>(aService, aLogger, "Dns", &uiIService::GetDns, Dns);
  RunArea<uiILan>(aService, aLogger, "Lan", &uiIService::GetLan, Lan);
  RunArea<uiIWlan>(aService, aLogger, "Wlan", &uiIService::GetWlan, Wlan);
  RunArea<uiIWwan>(aService, aLogger, "Wwan", &uiIService::GetWwan, Wwan);
  RunArea<uiINtp>(aService, aLogger, "Ntp", &uiIService::GetNtp, Ntp);
  RunArea<uiIVorndell>(aService, aLogger, "Vorndell", &uiIService::GetVorndell, Vorndell);
  RunArea<uiISystem>(aService, aLogger, "System", &uiIService::GetSystem,
                     [aLogger](uiISystem* a, AreaRun& run) { return System(a, run, aLogger); });
  RunArea<uiIProxy>(aService, aLogger, "Proxy", &uiIService::GetProxy, Proxy);

  // Each area's setters kept their own changes; a save an earlier change
  // left unflushed is made again, as any change makes it.
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService("@mozilla.org/preferences-service;1");
  const auto held = vemto::PrefChange::HoldChangesForCaller();
  if (prefs && held) (void)vemto::PrefChange(prefs).Keep(NS_OK);
}

}  // namespace vemto::devicesettings
