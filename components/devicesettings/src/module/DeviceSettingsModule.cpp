// The module descriptor of libdevicesettings: the root service, one class
// per settings area, and the names under which remote callers reach them.
//
// The root service is one object per process, made under the module's lock;
// every area object is made afresh for each request (remote callers share
// the one the dispatcher keeps as a service).
#include "module/DeviceSettingsModule.h"

#include "audio/uiAudio.h"
#include "authentication/uiAuthentication.h"
#include "avcapture/uiAVCaptureAdapter.h"
#include "digitaltv/uiDigitalTvReceiver.h"
#include "display/uiDisplay.h"
#include "dns/uiDns.h"
#include "lan/uiLan.h"
#include "mozilla/Module.h"
#include "nsIHttpdWebservices.h"
#include "ntp/uiNtp.h"
#include "proxy/uiProxy.h"
#include "service/uiService.h"
#include "system/uiSystem.h"
#include "vemto/ModuleClasses.h"
#include "vemto/ModuleFactories.h"
#include "vorndell/uiVorndell.h"
#include "wlan/uiWlan.h"
#include "wwan/uiWwan.h"

namespace {

vemto::SingletonSlot gServiceSlot;
vemto::SingletonSlot* const kSlots[] = {&gServiceSlot};
vemto::ModuleSingletons gSingletons(kSlots);

nsresult LoadStep() { return gSingletons.Load(); }

void UnloadStep() { gSingletons.Unload(); }

using mozilla::Module;
using vemto::MakeEachTime;

constexpr vemto::ClassRow kRows[] = {
    {NS_UISERVICE_CID, NS_UISERVICE_CONTRACTID,
     vemto::SingletonWithoutInit<uiService, gServiceSlot>, vemto::kServiceMark},
    {NS_UIAUDIO_CID, NS_UIAUDIO_CONTRACTID, MakeEachTime<uiAudio>},
    {NS_UIAUTHENTICATION_CID, NS_UIAUTHENTICATION_CONTRACTID, MakeEachTime<uiAuthentication>},
    {NS_UIDISPLAY_CID, NS_UIDISPLAY_CONTRACTID, MakeEachTime<uiDisplay>},
    {NS_UIDNS_CID, NS_UIDNS_CONTRACTID, MakeEachTime<uiDns>},
    {NS_UILAN_CID, NS_UILAN_CONTRACTID, MakeEachTime<uiLan>},
    {NS_UINTP_CID, NS_UINTP_CONTRACTID, MakeEachTime<uiNtp>},
    {NS_UIVORNDELL_CID, NS_UIVORNDELL_CONTRACTID, MakeEachTime<uiVorndell>},
    {NS_UIPROXY_CID, NS_UIPROXY_CONTRACTID, MakeEachTime<uiProxy>},
    {NS_UISYSTEM_CID, NS_UISYSTEM_CONTRACTID, MakeEachTime<uiSystem>},
    {NS_UIWLAN_CID, NS_UIWLAN_CONTRACTID, MakeEachTime<uiWlan>},
    {NS_UIWWAN_CID, NS_UIWWAN_CONTRACTID, MakeEachTime<uiWwan>},
    {NS_UIDIGITALTVRECEIVER_CID, NS_UIDIGITALTVRECEIVER_CONTRACTID,
     MakeEachTime<uiDigitalTvReceiver>},
    {NS_UIAVCAPTUREADAPTER_CID, NS_UIAVCAPTUREADAPTER_CONTRACTID, MakeEachTime<uiAVCaptureAdapter>},
};
using Classes = vemto::ModuleClasses<kRows>;

// Entry: the interface name remote calls use; value: the class's contract.
// The content-management class answers two interfaces, so it has two.
constexpr char kWebservices[] = NS_HTTPDWEBSERVICES_CATEGORY;
constexpr vemto::CategoryRow kEntries[] = {
    {"uiIService", NS_UISERVICE_CONTRACTID},
    {"uiIAudio", NS_UIAUDIO_CONTRACTID},
    {"uiIAuthentication", NS_UIAUTHENTICATION_CONTRACTID},
    {"uiIDisplay", NS_UIDISPLAY_CONTRACTID},
    {"uiIDns", NS_UIDNS_CONTRACTID},
    {"uiILan", NS_UILAN_CONTRACTID},
    {"uiINtp", NS_UINTP_CONTRACTID},
    {"uiIVorndell", NS_UIVORNDELL_CONTRACTID},
    {"uiIAppli", NS_UIVORNDELL_CONTRACTID},
    {"uiIProxy", NS_UIPROXY_CONTRACTID},
    {"uiISystem", NS_UISYSTEM_CONTRACTID},
    {"uiIWlan", NS_UIWLAN_CONTRACTID},
    {"uiIWwan", NS_UIWWAN_CONTRACTID},
    {"uiIDigitalTvReceiver", NS_UIDIGITALTVRECEIVER_CONTRACTID},
    {"uiIAVCaptureAdapter", NS_UIAVCAPTUREADAPTER_CONTRACTID},
};
using Categories = vemto::OneCategory<kWebservices, kEntries>;

}  // namespace

const mozilla::Module vemto::devicesettings::kModule = {
    Module::kVersion, Classes::kClasses, Classes::kContracts, Categories::kEntries,
    nullptr,          LoadStep,          UnloadStep,
};
