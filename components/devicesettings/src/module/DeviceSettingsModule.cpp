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
#include "vemto/ModuleFactories.h"
#include "vorndell/uiVorndell.h"
#include "wlan/uiWlan.h"
#include "wwan/uiWwan.h"

namespace {

constexpr nsCID kServiceCID = NS_UISERVICE_CID;
constexpr nsCID kAudioCID = NS_UIAUDIO_CID;
constexpr nsCID kAuthenticationCID = NS_UIAUTHENTICATION_CID;
constexpr nsCID kDisplayCID = NS_UIDISPLAY_CID;
constexpr nsCID kDnsCID = NS_UIDNS_CID;
constexpr nsCID kLanCID = NS_UILAN_CID;
constexpr nsCID kNtpCID = NS_UINTP_CID;
constexpr nsCID kVorndellCID = NS_UIVORNDELL_CID;
constexpr nsCID kProxyCID = NS_UIPROXY_CID;
constexpr nsCID kSystemCID = NS_UISYSTEM_CID;
constexpr nsCID kWlanCID = NS_UIWLAN_CID;
constexpr nsCID kWwanCID = NS_UIWWAN_CID;
constexpr nsCID kDigitalTvReceiverCID = NS_UIDIGITALTVRECEIVER_CID;
constexpr nsCID kAVCaptureAdapterCID = NS_UIAVCAPTUREADAPTER_CID;

vemto::SingletonSlot gServiceSlot;
vemto::SingletonSlot* const kSlots[] = {&gServiceSlot};
vemto::ModuleSingletons gSingletons(kSlots);

nsresult LoadStep() { return gSingletons.Load(); }

void UnloadStep() { gSingletons.Unload(); }

using mozilla::Module;
using vemto::MakeEachTime;

const Module::CIDEntry kClasses[] = {
    {&kServiceCID, true, nullptr, vemto::SingletonWithoutInit<uiService, gServiceSlot>,
     Module::ANY_PROCESS},
    {&kAudioCID, false, nullptr, MakeEachTime<uiAudio>, Module::ANY_PROCESS},
    {&kAuthenticationCID, false, nullptr, MakeEachTime<uiAuthentication>, Module::ANY_PROCESS},
    {&kDisplayCID, false, nullptr, MakeEachTime<uiDisplay>, Module::ANY_PROCESS},
    {&kDnsCID, false, nullptr, MakeEachTime<uiDns>, Module::ANY_PROCESS},
    {&kLanCID, false, nullptr, MakeEachTime<uiLan>, Module::ANY_PROCESS},
    {&kNtpCID, false, nullptr, MakeEachTime<uiNtp>, Module::ANY_PROCESS},
    {&kVorndellCID, false, nullptr, MakeEachTime<uiVorndell>, Module::ANY_PROCESS},
    {&kProxyCID, false, nullptr, MakeEachTime<uiProxy>, Module::ANY_PROCESS},
    {&kSystemCID, false, nullptr, MakeEachTime<uiSystem>, Module::ANY_PROCESS},
    {&kWlanCID, false, nullptr, MakeEachTime<uiWlan>, Module::ANY_PROCESS},
    {&kWwanCID, false, nullptr, MakeEachTime<uiWwan>, Module::ANY_PROCESS},
    {&kDigitalTvReceiverCID, false, nullptr, MakeEachTime<uiDigitalTvReceiver>,
     Module::ANY_PROCESS},
    {&kAVCaptureAdapterCID, false, nullptr, MakeEachTime<uiAVCaptureAdapter>, Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS},
};

const Module::ContractIDEntry kContracts[] = {
    {NS_UISERVICE_CONTRACTID, &kServiceCID, Module::ANY_PROCESS},
    {NS_UIAUDIO_CONTRACTID, &kAudioCID, Module::ANY_PROCESS},
    {NS_UIAUTHENTICATION_CONTRACTID, &kAuthenticationCID, Module::ANY_PROCESS},
    {NS_UIDISPLAY_CONTRACTID, &kDisplayCID, Module::ANY_PROCESS},
    {NS_UIDNS_CONTRACTID, &kDnsCID, Module::ANY_PROCESS},
    {NS_UILAN_CONTRACTID, &kLanCID, Module::ANY_PROCESS},
    {NS_UINTP_CONTRACTID, &kNtpCID, Module::ANY_PROCESS},
    {NS_UIVORNDELL_CONTRACTID, &kVorndellCID, Module::ANY_PROCESS},
    {NS_UIPROXY_CONTRACTID, &kProxyCID, Module::ANY_PROCESS},
    {NS_UISYSTEM_CONTRACTID, &kSystemCID, Module::ANY_PROCESS},
    {NS_UIWLAN_CONTRACTID, &kWlanCID, Module::ANY_PROCESS},
    {NS_UIWWAN_CONTRACTID, &kWwanCID, Module::ANY_PROCESS},
    {NS_UIDIGITALTVRECEIVER_CONTRACTID, &kDigitalTvReceiverCID, Module::ANY_PROCESS},
    {NS_UIAVCAPTUREADAPTER_CONTRACTID, &kAVCaptureAdapterCID, Module::ANY_PROCESS},
    {nullptr, nullptr, Module::ANY_PROCESS},
};

// Entry: the interface name remote calls use; value: the class's contract.
// The content-management class answers two interfaces, so it has two.
constexpr char kWebservices[] = NS_HTTPDWEBSERVICES_CATEGORY;
const Module::CategoryEntry kCategories[] = {
    {kWebservices, "uiIService", NS_UISERVICE_CONTRACTID},
    {kWebservices, "uiIAudio", NS_UIAUDIO_CONTRACTID},
    {kWebservices, "uiIAuthentication", NS_UIAUTHENTICATION_CONTRACTID},
    {kWebservices, "uiIDisplay", NS_UIDISPLAY_CONTRACTID},
    {kWebservices, "uiIDns", NS_UIDNS_CONTRACTID},
    {kWebservices, "uiILan", NS_UILAN_CONTRACTID},
    {kWebservices, "uiINtp", NS_UINTP_CONTRACTID},
    {kWebservices, "uiIVorndell", NS_UIVORNDELL_CONTRACTID},
    {kWebservices, "uiIAppli", NS_UIVORNDELL_CONTRACTID},
    {kWebservices, "uiIProxy", NS_UIPROXY_CONTRACTID},
    {kWebservices, "uiISystem", NS_UISYSTEM_CONTRACTID},
    {kWebservices, "uiIWlan", NS_UIWLAN_CONTRACTID},
    {kWebservices, "uiIWwan", NS_UIWWAN_CONTRACTID},
    {kWebservices, "uiIDigitalTvReceiver", NS_UIDIGITALTVRECEIVER_CONTRACTID},
    {kWebservices, "uiIAVCaptureAdapter", NS_UIAVCAPTUREADAPTER_CONTRACTID},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const mozilla::Module vemto::devicesettings::kModule = {
    Module::kVersion, kClasses, kContracts, kCategories, nullptr, LoadStep, UnloadStep,
};
