// The module descriptor of libpresentation: the "pptx:" scheme handler and
// the presentation handler (process-wide services), the viewer (one per
// request), and the script globals that name them.
#include "module/nsPptxModule.h"

#include "archive/SharedArchiveHandler.h"
#include "handler/nsPptxHandler.h"
#include "handler/nsPptxProtocolHandler.h"
#include "mozilla/Module.h"
#include "nsIPptxHandler.h"
#include "nsIPptxViewer.h"
#include "vemto/ModuleFactories.h"
#include "viewer/PptxViewer.h"

namespace {

constexpr nsCID kPptxProtocolHandlerCID = NS_PPTXPROTOCOLHANDLER_CID;
constexpr nsCID kPptxHandlerCID = NS_PPTXHANDLER_CID;
constexpr nsCID kPptxViewerCID = NS_PPTXVIEWER_CID;

// Each slot is a template argument of one factory in kClasses, so it belongs to one class. The
// viewer has no slot because a new one is made for each request.
vemto::SingletonSlot gProtocolHandlerSlot;
vemto::SingletonSlot gHandlerSlot;
// gSingletons loads and unloads through this list, so a further singleton class needs its slot
// here as well as in kClasses.
vemto::SingletonSlot* const kSlots[] = {&gProtocolHandlerSlot, &gHandlerSlot};
vemto::ModuleSingletons gSingletons(kSlots);

nsresult LoadStep() { return gSingletons.Load(); }

// The shared archive handler is released only when Unload() returns true; otherwise it is kept.
void UnloadStep() {
  if (gSingletons.Unload()) vemto::presentation::ReleaseArchiveHandler();
}

using mozilla::Module;

// The tables carry no length: the null entry ends each one, so new rows go above it.
const Module::CIDEntry kClasses[] = {
    {&kPptxProtocolHandlerCID, false, nullptr,
     vemto::Singleton<nsPptxProtocolHandler, gProtocolHandlerSlot>, Module::ANY_PROCESS},
    {&kPptxHandlerCID, false, nullptr, vemto::Singleton<nsPptxHandler, gHandlerSlot>,
     Module::ANY_PROCESS},
    {&kPptxViewerCID, false, nullptr, vemto::MakeEachTime<PptxViewer>, Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS},
};

const Module::ContractIDEntry kContracts[] = {
    {NS_PPTXPROTOCOLHANDLER_CONTRACTID, &kPptxProtocolHandlerCID, Module::ANY_PROCESS},
    {NS_PPTXHANDLER_CONTRACTID, &kPptxHandlerCID, Module::ANY_PROCESS},
    {NS_PPTXVIEWER_CONTRACTID, &kPptxViewerCID, Module::ANY_PROCESS},
    {nullptr, nullptr, Module::ANY_PROCESS},
};

// The two global properties hold contract IDs, so `pptxHandler` leads to the one shared handler
// and `PptxViewer` to a viewer of its own.
const Module::CategoryEntry kCategories[] = {
    {"JavaScript-DOM-interface", "PptxHandler", "ff08d6a8-b57e-4e60-b876-44f86cfd64f1"},
    {"JavaScript-global-property", "pptxHandler", NS_PPTXHANDLER_CONTRACTID},
    {"JavaScript-global-property", "PptxViewer", NS_PPTXVIEWER_CONTRACTID},
    {nullptr, nullptr, nullptr},
};

}  // namespace

// The null before LoadStep means there is no factory procedure: the constructors in kClasses make
// the objects.
const mozilla::Module vemto::presentation::kModule = {
    Module::kVersion, kClasses, kContracts, kCategories, nullptr, LoadStep, UnloadStep,
};
