// The module descriptor of liblogservice: its eleven classes with their
// factories, their contract IDs, the category entries that make the host
// create the service at start-up and show it to page scripts, and the
// module's load and unload steps.
#include <dlfcn.h>

#include "mozilla/Module.h"
#include "mozilla/RefPtr.h"
#include "nsDebug.h"
#include "nsError.h"
#include "appenders/nsLog4AppenderConsole.h"
#include "appenders/nsLog4AppenderUIConsole.h"
#include "config/nsLog4DOMConfigurator.h"
#include "appenders/nsLog4Layout.h"
#include "loggers/nsLog4LevelUtil.h"
#include "loggers/nsLog4LocationInfo.h"
#include "loggers/nsLog4Logger.h"
#include "appenders/nsLog4LoggingEvent.h"
#include "loggers/nsLog4NDCUtil.h"
#include "config/nsLog4PropertyConfigurator.h"
#include "loggers/nsLog4Service.h"
#include "vemto/ModuleFactories.h"

namespace {

constexpr nsCID kServiceCID = {
    0x3ded93c0, 0x4447, 0x43a4, {0xbf, 0xab, 0xc5, 0x36, 0x3a, 0x08, 0xdf, 0x8b}};
constexpr nsCID kAppenderConsoleCID = NS_LOG4APPENDERCONSOLE_CID;
constexpr nsCID kAppenderUIConsoleCID = NS_LOG4APPENDERUICONSOLE_CID;
constexpr nsCID kLayoutCID = NS_LOG4LAYOUT_CID;
constexpr nsCID kLevelUtilCID = {
    0x486cdd33, 0x3382, 0x43f9, {0xba, 0xe6, 0xe4, 0xc0, 0x43, 0x52, 0xe9, 0x36}};
constexpr nsCID kLoggerCID = {
    0xcac80ab4, 0x82e7, 0x4557, {0xae, 0xca, 0xd3, 0x46, 0x47, 0x7f, 0xab, 0x12}};
constexpr nsCID kLoggingEventCID = NS_LOG4LOGGINGEVENT_CID;
constexpr nsCID kNDCUtilCID = {
    0x4ec27283, 0x3f82, 0x4979, {0x9e, 0xa7, 0x7d, 0xb6, 0xfc, 0x34, 0x9b, 0xde}};
constexpr nsCID kLocationInfoCID = {
    0x9af2eacb, 0xcf81, 0x4eb5, {0xbc, 0x4a, 0x63, 0x4b, 0x01, 0x90, 0x53, 0xce}};
constexpr nsCID kPropertyConfiguratorCID = {
    0xe69b873e, 0x79dd, 0x46d2, {0xb7, 0x01, 0x04, 0x07, 0x4d, 0xfc, 0xdd, 0x53}};
constexpr nsCID kDOMConfiguratorCID = {
    0x46af52f5, 0x03d6, 0x4546, {0xa2, 0x70, 0x1e, 0x84, 0x0e, 0xd8, 0x2d, 0xe5}};

// The service is one per process. Its constructor runs its initialisation
// and the service answers requests even when that failed part-way, so it
// has no Init for the factory to look at.
vemto::SingletonSlot gServiceSlot;
vemto::SingletonSlot* const kSingletonSlots[] = {&gServiceSlot};
vemto::ModuleSingletons gSingletons(kSingletonSlots);

// log4cxx keeps, for the life of the process, pointers to what this library
// gives it: the class objects of its appender classes and the appenders a
// configuration made of them. The library must therefore stay mapped after
// the host unloads it.
void KeepLibraryLoaded() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&KeepLibraryLoaded), &info) == 0 || !info.dli_fname) return;
  // A handle taken with NODELETE is deliberately never closed.
  dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

nsresult LoadStep() {
  nsresult rv = gSingletons.Load();
  if (NS_FAILED(rv)) return rv;
  KeepLibraryLoaded();
  return NS_OK;
}

void UnloadStep() { gSingletons.Unload(); }

const mozilla::Module::CIDEntry kClasses[] = {
    {&kServiceCID, false, nullptr, vemto::SingletonWithoutInit<nsLog4Service, gServiceSlot>,
     mozilla::Module::ANY_PROCESS},
    {&kAppenderConsoleCID, false, nullptr, vemto::MakeEachTime<nsLog4AppenderConsole>,
     mozilla::Module::ANY_PROCESS},
    {&kAppenderUIConsoleCID, false, nullptr, vemto::MakeEachTime<nsLog4AppenderUIConsole>,
     mozilla::Module::ANY_PROCESS},
    {&kLayoutCID, false, nullptr, vemto::MakeEachTime<nsLog4Layout>, mozilla::Module::ANY_PROCESS},
    {&kLevelUtilCID, false, nullptr, vemto::MakeEachTime<nsLog4LevelUtil>,
     mozilla::Module::ANY_PROCESS},
    {&kLoggerCID, false, nullptr, vemto::MakeEachTime<nsLog4Logger>, mozilla::Module::ANY_PROCESS},
    {&kLoggingEventCID, false, nullptr, vemto::MakeEachTime<nsLog4LoggingEvent>,
     mozilla::Module::ANY_PROCESS},
    {&kNDCUtilCID, false, nullptr, vemto::MakeEachTime<nsLog4NDCUtil>,
     mozilla::Module::ANY_PROCESS},
    {&kLocationInfoCID, false, nullptr, vemto::MakeEachTime<nsLog4LocationInfo>,
     mozilla::Module::ANY_PROCESS},
    {&kPropertyConfiguratorCID, false, nullptr, vemto::MakeEachTime<nsLog4PropertyConfigurator>,
     mozilla::Module::ANY_PROCESS},
    {&kDOMConfiguratorCID, false, nullptr, vemto::MakeEachTime<nsLog4DOMConfigurator>,
     mozilla::Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, mozilla::Module::ANY_PROCESS},
};

const mozilla::Module::ContractIDEntry kContracts[] = {
    {"@vemto/log4service;1", &kServiceCID, mozilla::Module::ANY_PROCESS},
    {NS_LOG4APPENDERCONSOLE_CONTRACTID, &kAppenderConsoleCID, mozilla::Module::ANY_PROCESS},
    {NS_LOG4APPENDERUICONSOLE_CONTRACTID, &kAppenderUIConsoleCID, mozilla::Module::ANY_PROCESS},
    {NS_LOG4LAYOUT_CONTRACTID, &kLayoutCID, mozilla::Module::ANY_PROCESS},
    {"@vemto/log4levelutil;1", &kLevelUtilCID, mozilla::Module::ANY_PROCESS},
    {"@vemto/log4logger;1", &kLoggerCID, mozilla::Module::ANY_PROCESS},
    {NS_LOG4LOGGINGEVENT_CONTRACTID, &kLoggingEventCID, mozilla::Module::ANY_PROCESS},
    {"@vemto/log4ndcutil;1", &kNDCUtilCID, mozilla::Module::ANY_PROCESS},
    {"@vemto/log4locationinfo;1", &kLocationInfoCID, mozilla::Module::ANY_PROCESS},
    {"@vemto/log4propertyconfigurator;1", &kPropertyConfiguratorCID,
     mozilla::Module::ANY_PROCESS},
    {"@vemto/log4domconfigurator;1", &kDOMConfiguratorCID, mozilla::Module::ANY_PROCESS},
    {nullptr, nullptr, mozilla::Module::ANY_PROCESS},
};

const mozilla::Module::CategoryEntry kCategories[] = {
    {"app-startup", "Log4Service", "service,@vemto/log4service;1"},
    {"JavaScript-global-constructor", "Log4Service", "@vemto/log4service;1"},
    {"JavaScript-global-property", "log4Service", "@vemto/log4service;1"},
    {"JavaScript-DOM-interface", "Log4Service", "19f33ffc-933c-4503-b336-adf191c90a44"},
    {nullptr, nullptr, nullptr},
};

const mozilla::Module kModule = {
    mozilla::Module::kVersion, kClasses, kContracts, kCategories, nullptr, LoadStep, UnloadStep,
};

}  // namespace

NSMODULE_DEFN(logservice) = &kModule;
