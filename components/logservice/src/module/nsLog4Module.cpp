// The module descriptor of liblogservice: its eleven classes with their
// factories, their contract IDs, the category entries that make the host
// create the service at start-up and show it to page scripts, and the
// module's load and unload steps.
#include "module/nsLog4Module.h"

#include <dlfcn.h>

#include "appenders/nsLog4AppenderConsole.h"
#include "appenders/nsLog4AppenderUIConsole.h"
#include "appenders/nsLog4Layout.h"
#include "appenders/nsLog4LoggingEvent.h"
#include "config/nsLog4DOMConfigurator.h"
#include "config/nsLog4PropertyConfigurator.h"
#include "loggers/nsLog4LevelUtil.h"
#include "loggers/nsLog4LocationInfo.h"
#include "loggers/nsLog4Logger.h"
#include "loggers/nsLog4NDCUtil.h"
#include "loggers/nsLog4Service.h"
#include "mozilla/Module.h"
#include "mozilla/RefPtr.h"
#include "nsDebug.h"
#include "nsError.h"
#include "vemto/ModuleFactories.h"

namespace {

constexpr nsCID kServiceCID = NS_LOG4SERVICE_CID;
constexpr nsCID kAppenderConsoleCID = NS_LOG4APPENDERCONSOLE_CID;
constexpr nsCID kAppenderUIConsoleCID = NS_LOG4APPENDERUICONSOLE_CID;
constexpr nsCID kLayoutCID = NS_LOG4LAYOUT_CID;
constexpr nsCID kLevelUtilCID = NS_LOG4LEVELUTIL_CID;
constexpr nsCID kLoggerCID = NS_LOG4LOGGER_CID;
constexpr nsCID kLoggingEventCID = NS_LOG4LOGGINGEVENT_CID;
constexpr nsCID kNDCUtilCID = NS_LOG4NDCUTIL_CID;
constexpr nsCID kLocationInfoCID = NS_LOG4LOCATIONINFO_CID;
constexpr nsCID kPropertyConfiguratorCID = NS_LOG4PROPERTYCONFIGURATOR_CID;
constexpr nsCID kDOMConfiguratorCID = NS_LOG4DOMCONFIGURATOR_CID;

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
    {NS_LOG4SERVICE_CONTRACTID, &kServiceCID, mozilla::Module::ANY_PROCESS},
    {NS_LOG4APPENDERCONSOLE_CONTRACTID, &kAppenderConsoleCID, mozilla::Module::ANY_PROCESS},
    {NS_LOG4APPENDERUICONSOLE_CONTRACTID, &kAppenderUIConsoleCID, mozilla::Module::ANY_PROCESS},
    {NS_LOG4LAYOUT_CONTRACTID, &kLayoutCID, mozilla::Module::ANY_PROCESS},
    {NS_LOG4LEVELUTIL_CONTRACTID, &kLevelUtilCID, mozilla::Module::ANY_PROCESS},
    {NS_LOG4LOGGER_CONTRACTID, &kLoggerCID, mozilla::Module::ANY_PROCESS},
    {NS_LOG4LOGGINGEVENT_CONTRACTID, &kLoggingEventCID, mozilla::Module::ANY_PROCESS},
    {NS_LOG4NDCUTIL_CONTRACTID, &kNDCUtilCID, mozilla::Module::ANY_PROCESS},
    {NS_LOG4LOCATIONINFO_CONTRACTID, &kLocationInfoCID, mozilla::Module::ANY_PROCESS},
    {NS_LOG4PROPERTYCONFIGURATOR_CONTRACTID, &kPropertyConfiguratorCID,
     mozilla::Module::ANY_PROCESS},
    {NS_LOG4DOMCONFIGURATOR_CONTRACTID, &kDOMConfiguratorCID, mozilla::Module::ANY_PROCESS},
    {nullptr, nullptr, mozilla::Module::ANY_PROCESS},
};

const mozilla::Module::CategoryEntry kCategories[] = {
    {"app-startup", "Log4Service", "service," NS_LOG4SERVICE_CONTRACTID},
    {"JavaScript-global-constructor", "Log4Service", NS_LOG4SERVICE_CONTRACTID},
    {"JavaScript-global-property", "log4Service", NS_LOG4SERVICE_CONTRACTID},
    {"JavaScript-DOM-interface", "Log4Service", "19f33ffc-933c-4503-b336-adf191c90a44"},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const mozilla::Module vemto::logservice::kModule = {
    mozilla::Module::kVersion, kClasses, kContracts, kCategories, nullptr, LoadStep, UnloadStep,
};
