// The module descriptor of libwidgetpkg: the "widget:" scheme handler and
// the package loader (process-wide services), the file extensions of widget
// and web-archive packages, and the loader as their content viewer factory.
#include "module/nsWgtModule.h"

#include "handler/nsWgtProtocolHandler.h"
#include "loader/nsWgtDocumentLoaderFactory.h"
#include "mozilla/Module.h"
#include "vemto/ModuleFactories.h"

namespace {

// Each table entry below takes the address of a class ID, and the NS_..._CID macros give
// initialisers rather than objects, so the IDs need constants that live as long as the module.
constexpr nsCID kWgtProtocolHandlerCID = NS_WGTPROTOCOLHANDLER_CID;
constexpr nsCID kWgtDocumentLoaderFactoryCID = NS_WGTDOCUMENTLOADERFACTORY_CID;

// A slot is a template argument of its class's constructor in kClasses and also an element of
// kSlots. Both uses must name the same object, so that gSingletons manages the slot the
// constructor works with.
vemto::SingletonSlot gLoaderFactorySlot;
vemto::SingletonSlot gProtocolHandlerSlot;
vemto::SingletonSlot* const kSlots[] = {&gLoaderFactorySlot, &gProtocolHandlerSlot};
vemto::ModuleSingletons gSingletons(kSlots);

// The descriptor takes plain function pointers, which a member function of gSingletons cannot be,
// hence this wrapper and UnloadStep.
nsresult LoadStep() { return gSingletons.Load(); }

void UnloadStep() { gSingletons.Unload(); }

using mozilla::Module;

// With a null factory procedure, the component manager creates objects through the constructor in
// the fourth field. The entry with a null class ID ends the table, so new classes go before it.
const Module::CIDEntry kClasses[] = {
    {&kWgtDocumentLoaderFactoryCID, false, nullptr,
     vemto::Singleton<nsWgtDocumentLoaderFactory, gLoaderFactorySlot>, Module::ANY_PROCESS},
    {&kWgtProtocolHandlerCID, false, nullptr,
     vemto::Singleton<nsWgtProtocolHandler, gProtocolHandlerSlot>, Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS},
};

const Module::ContractIDEntry kContracts[] = {
    {NS_WGTDOCUMENTLOADERFACTORY_CONTRACTID, &kWgtDocumentLoaderFactoryCID, Module::ANY_PROCESS},
    {NS_WGTPROTOCOLHANDLER_CONTRACTID, &kWgtProtocolHandlerCID, Module::ANY_PROCESS},
    {nullptr, nullptr, Module::ANY_PROCESS},
};

// An extension finds its viewer in two steps: "maff" gives application/x-maff, whose viewer entry
// gives the loader factory's contract ID, which kContracts resolves to its class. A new package
// type needs both kinds of entry.
const Module::CategoryEntry kCategories[] = {
    {"ext-to-type-mapping", "wgt", "application/widget"},
    {"ext-to-type-mapping", "widget", "application/widget"},
    {"ext-to-type-mapping", "maff", "application/x-maff"},
    {"ext-to-type-mapping", "maf", "application/x-maff"},
    {"Gecko-Content-Viewers", "application/widget", NS_WGTDOCUMENTLOADERFACTORY_CONTRACTID},
    {"Gecko-Content-Viewers", "application/x-maff", NS_WGTDOCUMENTLOADERFACTORY_CONTRACTID},
    {nullptr, nullptr, nullptr},
};

}  // namespace

// The fields are positional: the null stands for a module-wide factory procedure, and the load and
// unload steps must stay last, in that order.
const mozilla::Module vemto::widgetpkg::kModule = {
    Module::kVersion, kClasses, kContracts, kCategories, nullptr, LoadStep, UnloadStep,
};
