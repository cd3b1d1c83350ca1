// The module descriptor of libpresentation: the "pptx:" scheme handler, a
// process-wide service.
#include "module/nsPptxModule.h"

#include "handler/nsPptxProtocolHandler.h"
#include "mozilla/Module.h"
#include "nsPptxIDs.h"
#include "vemto/ModuleFactories.h"

namespace {

constexpr nsCID kPptxProtocolHandlerCID = NS_PPTXPROTOCOLHANDLER_CID;

vemto::SingletonSlot gProtocolHandlerSlot;
vemto::SingletonSlot* const kSlots[] = {&gProtocolHandlerSlot};
vemto::ModuleSingletons gSingletons(kSlots);

nsresult LoadStep() { return gSingletons.Load(); }

void UnloadStep() { gSingletons.Unload(); }

using mozilla::Module;

const Module::CIDEntry kClasses[] = {
    {&kPptxProtocolHandlerCID, false, nullptr,
     vemto::Singleton<nsPptxProtocolHandler, gProtocolHandlerSlot>, Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS},
};

const Module::ContractIDEntry kContracts[] = {
    {NS_PPTXPROTOCOLHANDLER_CONTRACTID, &kPptxProtocolHandlerCID, Module::ANY_PROCESS},
    {nullptr, nullptr, Module::ANY_PROCESS},
};

}  // namespace

const mozilla::Module vemto::presentation::kModule = {
    Module::kVersion, kClasses, kContracts, nullptr, nullptr, LoadStep, UnloadStep,
};
