// The module descriptor of libscroller: a new scroller for every
// `new TrsScroller(...)` of a page script.
#include "module/ScrollerModule.h"

#include "mozilla/Module.h"
#include "object/nsTrsScroller.h"
#include "vemto/ModuleFactories.h"

namespace {

constexpr nsCID kTrsScrollerCID = NS_TRSSCROLLER_CID;

using mozilla::Module;

// Read up to the null entry, since the host is given no count; a further class has to stand before
// it.
const Module::CIDEntry kClasses[] = {
    {&kTrsScrollerCID, false, nullptr, vemto::MakeEachTime<nsTrsScroller>, Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS},
};

// Leads from the contract to the class above by the shared CID, so both tables must name the same
// one.
const Module::ContractIDEntry kContracts[] = {
    {NS_TRSSCROLLER_CONTRACTID, &kTrsScrollerCID, Module::ANY_PROCESS},
    {nullptr, nullptr, Module::ANY_PROCESS},
};

// The first entry makes the name a constructor in page scripts, found through the contract above.
const Module::CategoryEntry kCategories[] = {
    {"JavaScript-global-constructor", "TrsScroller", NS_TRSSCROLLER_CONTRACTID},
    {"JavaScript-DOM-interface", "TrsScroller", "f2d41251-c3e3-401f-99e4-3a248f06b5a9"},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const mozilla::Module vemto::scroller::kModule = {
    Module::kVersion, kClasses, kContracts, kCategories, nullptr, nullptr, nullptr,
};
