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
#include "vemto/ModuleClasses.h"
#include "vemto/ModuleFactories.h"

namespace {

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

using vemto::MakeEachTime;

constexpr vemto::ClassRow kRows[] = {
    {NS_LOG4SERVICE_CID, NS_LOG4SERVICE_CONTRACTID,
     vemto::SingletonWithoutInit<nsLog4Service, gServiceSlot>},
    {NS_LOG4APPENDERCONSOLE_CID, NS_LOG4APPENDERCONSOLE_CONTRACTID,
     MakeEachTime<nsLog4AppenderConsole>},
    {NS_LOG4APPENDERUICONSOLE_CID, NS_LOG4APPENDERUICONSOLE_CONTRACTID,
     MakeEachTime<nsLog4AppenderUIConsole>},
    {NS_LOG4LAYOUT_CID, NS_LOG4LAYOUT_CONTRACTID, MakeEachTime<nsLog4Layout>},
    {NS_LOG4LEVELUTIL_CID, NS_LOG4LEVELUTIL_CONTRACTID, MakeEachTime<nsLog4LevelUtil>},
    {NS_LOG4LOGGER_CID, NS_LOG4LOGGER_CONTRACTID, MakeEachTime<nsLog4Logger>},
    {NS_LOG4LOGGINGEVENT_CID, NS_LOG4LOGGINGEVENT_CONTRACTID, MakeEachTime<nsLog4LoggingEvent>},
    {NS_LOG4NDCUTIL_CID, NS_LOG4NDCUTIL_CONTRACTID, MakeEachTime<nsLog4NDCUtil>},
    {NS_LOG4LOCATIONINFO_CID, NS_LOG4LOCATIONINFO_CONTRACTID, MakeEachTime<nsLog4LocationInfo>},
    {NS_LOG4PROPERTYCONFIGURATOR_CID, NS_LOG4PROPERTYCONFIGURATOR_CONTRACTID,
     MakeEachTime<nsLog4PropertyConfigurator>},
    {NS_LOG4DOMCONFIGURATOR_CID, NS_LOG4DOMCONFIGURATOR_CONTRACTID,
     MakeEachTime<nsLog4DOMConfigurator>},
};
using Classes = vemto::ModuleClasses<kRows>;

const mozilla::Module::CategoryEntry kCategories[] = {
    {"app-startup", "Log4Service", "service," NS_LOG4SERVICE_CONTRACTID},
    {"JavaScript-global-constructor", "Log4Service", NS_LOG4SERVICE_CONTRACTID},
    {"JavaScript-global-property", "log4Service", NS_LOG4SERVICE_CONTRACTID},
    {"JavaScript-DOM-interface", "Log4Service", "19f33ffc-933c-4503-b336-adf191c90a44"},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const mozilla::Module vemto::logservice::kModule = {
    mozilla::Module::kVersion,
    Classes::kClasses,
    Classes::kContracts,
    kCategories,
    nullptr,
    LoadStep,
    UnloadStep,
};
