// The module descriptor of libradiohub: the hub service, one per process,
// made with the profile, published as the web service "nsIRadioHub" and to
// page scripts as `radioHub` and `RadioHub`.
#include "module/RadioHubModule.h"

#include "hub/nsRadioHub.h"
#include "mozilla/Module.h"
#include "nsIHttpdWebservices.h"
#include "vemto/ModuleFactories.h"

namespace {

constexpr nsCID kRadioHubCID = NS_RADIOHUB_CID;

vemto::SingletonSlot gHubSlot;
vemto::SingletonSlot* const kSlots[] = {&gHubSlot};
vemto::ModuleSingletons gSingletons(kSlots);

nsresult LoadStep() { return gSingletons.Load(); }

void UnloadStep() { gSingletons.Unload(); }

using mozilla::Module;

const Module::CIDEntry kClasses[] = {
    {&kRadioHubCID, true, nullptr, vemto::Singleton<nsRadioHub, gHubSlot>, Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS},
};

const Module::ContractIDEntry kContracts[] = {
    {NS_RADIOHUB_CONTRACTID, &kRadioHubCID, Module::ANY_PROCESS},
    {nullptr, nullptr, Module::ANY_PROCESS},
};

const Module::CategoryEntry kCategories[] = {
    {"JavaScript-global-constructor", "RadioHub", NS_RADIOHUB_CONTRACTID},
    {NS_HTTPDWEBSERVICES_CATEGORY, "nsIRadioHub", NS_RADIOHUB_CONTRACTID},
    {"profile-after-change", "nsIRadioHub", NS_RADIOHUB_CONTRACTID},
    {"JavaScript-global-property", "radioHub", NS_RADIOHUB_CONTRACTID},
    {"JavaScript-DOM-interface", "RadioHub", "feeec992-d88b-4194-8dff-e876a1e06c4c"},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const mozilla::Module vemto::radiohub::kModule = {
    Module::kVersion, kClasses, kContracts, kCategories, nullptr, LoadStep, UnloadStep,
};
