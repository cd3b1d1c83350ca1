// The module descriptor of libwidgetpkg: the "widget:" scheme handler, a
// process-wide service, and the file extensions of widget and web-archive
// packages.
#include "module/nsWgtModule.h"

#include "handler/nsWgtProtocolHandler.h"
#include "mozilla/Module.h"
#include "vemto/ModuleFactories.h"

namespace {

constexpr nsCID kWgtProtocolHandlerCID = NS_WGTPROTOCOLHANDLER_CID;

vemto::SingletonSlot gProtocolHandlerSlot;
vemto::SingletonSlot* const kSlots[] = {&gProtocolHandlerSlot};
vemto::ModuleSingletons gSingletons(kSlots);

nsresult LoadStep() { return gSingletons.Load(); }

void UnloadStep() { gSingletons.Unload(); }

using mozilla::Module;

const Module::CIDEntry kClasses[] = {
    {&kWgtProtocolHandlerCID, false, nullptr,
     vemto::Singleton<nsWgtProtocolHandler, gProtocolHandlerSlot>, Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS},
};

const Module::ContractIDEntry kContracts[] = {
    {NS_WGTPROTOCOLHANDLER_CONTRACTID, &kWgtProtocolHandlerCID, Module::ANY_PROCESS},
    {nullptr, nullptr, Module::ANY_PROCESS},
};

const Module::CategoryEntry kCategories[] = {
    {"ext-to-type-mapping", "wgt", "application/widget"},
    {"ext-to-type-mapping", "widget", "application/widget"},
    {"ext-to-type-mapping", "maff", "application/x-maff"},
    {"ext-to-type-mapping", "maf", "application/x-maff"},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const mozilla::Module vemto::widgetpkg::kModule = {
    Module::kVersion, kClasses, kContracts, kCategories, nullptr, LoadStep, UnloadStep,
};
