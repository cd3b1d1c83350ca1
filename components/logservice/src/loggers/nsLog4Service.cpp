/*
 * Sets up log4cxx for the process and hands out loggers and helper objects. The constructor runs
 * Init, which registers classes, starts basic console output, fills the thread's contexts, loads a
 * configuration file and finally listens to the console service. Observe removes that listener at
 * xpcom-shutdown, and the destructor shuts log4cxx down. Loggers are cached by name under
 * mLoggersLock, helper objects under mUtilityLock. Init already uses GetLogger and
 * GetDOMConfigurator, so both must work while the constructor is still running.
 */
#include "loggers/nsLog4Service.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include <log4cxx/basicconfigurator.h>
#include <log4cxx/helpers/locale.h>
#include <log4cxx/helpers/resourcebundle.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/mdc.h>
#include <log4cxx/ndc.h>
#include <log4cxx/rolling/sizebasedtriggeringpolicy.h>
#include <log4cxx/rolling/timebasedrollingpolicy.h>

#include "appenders/XpcomAppender.h"
#include "appenders/XpcomAppenderHttp.h"
#include "appenders/nsLog4ConsoleListener.h"
#include "config/nsLog4ResourceBundle.h"
#include "loggers/nsLog4LocationInfo.h"
#include "loggers/nsLog4Logger.h"
#include "nsComponentManagerUtils.h"
#include "nsIFile.h"
#include "nsIFileProtocolHandler.h"
#include "nsIIOService.h"
#include "nsIObserverService.h"
#include "nsIPrefBranch.h"
#include "nsIProtocolHandler.h"
#include "nsIResProtocolHandler.h"
#include "nsIURI.h"
#include "nsMemory.h"
#include "nsReadWriteLockGuards.h"
#include "nsReadableUtils.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsURIUtils.h"
#include "vemto/ClassInfo.h"

namespace {

constexpr const char kConsoleLoggerName[] = "xpcom.console";
constexpr const char kConfFilePref[] = "vemto.log.conf-file";
// Tried in this order: the first file that exists is used, so the app copy wins over the gre copy.
constexpr const char* kDefaultConfigurations[] = {
    "resource://app/res/logservice/logservice.xml",
    "resource://gre/res/logservice/logservice.xml",
};
// The function text the configuration message carries as its location.
constexpr const char kConfigureSignature[] = "nsresult nsLog4Service::Configure()";

}  // namespace

NS_IMPL_CLASSINFO(nsLog4Service, "Log4Service", 0, NS_LOG4SERVICE_CID, nsILog4Service, nsIObserver)
NS_IMPL_ISUPPORTS_CI(nsLog4Service, nsILog4Service, nsIObserver)

nsLog4Service::nsLog4Service() {
  mLoggers.reserve(4);
  // Init hands `this` to the observer service; should that give its
  // reference straight back, the count must not reach zero mid-construction.
  ++mRefCnt;
  // A constructor cannot return an nsresult, so the outcome is kept in a member.
  mInitResult = Init();
  // Lowered by hand because Release would delete the object on reaching zero, before its creator
  // has taken a reference.
  --mRefCnt;
}

nsLog4Service::~nsLog4Service() {
  mConsoleService = nullptr;
  // An exception leaving a destructor would end the process, so it stops here.
  try {
    // log4cxx closes every appender, ours included.
    log4cxx::LogManager::shutdown();
  } catch (const std::exception&) {
  }
  {
    nsAutoExclusiveLock guard(&mLoggersLock);
    mLoggers.clear();
  }
  mConsoleListener = nullptr;
  mConsoleLogger = nullptr;
}

// The steps build on each other, and an error return skips the rest: when the process name cannot
// be read, neither Configure nor the console listener follows, and the basic console output stays
// in force.
nsresult nsLog4Service::Init() {
  if (nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1")) {
    // Without it the console listener simply stays until the service goes.
    (void)observers->AddObserver(this, "xpcom-shutdown", false);
  }

  std::string processName;
  try {
    // log4cxx finds the classes named in a configuration file through its class registry, so these
    // registrations must come before Configure.
    log4cxx::rolling::SizeBasedTriggeringPolicy::registerClass();
    log4cxx::rolling::TimeBasedRollingPolicy::registerClass();
    XpcomAppender::registerClass();
    XpcomAppenderHttp::registerClass();
    // log4cxx's console output on the root logger until a file replaces it.
    log4cxx::BasicConfigurator::configure();
    // NDC and MDC belong to a thread: "main" here and processName below appear only with messages
    // logged on the thread that creates the service.
    log4cxx::NDC::pushLS("main");

    nsresult rv = ReadProcessName(processName);
    if (NS_FAILED(rv)) return rv;
    log4cxx::MDC::putLS("processName", processName);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }

  (void)Configure();

  // Needed before the listener is made, since the listener takes this logger in its constructor.
  nsresult rv = GetLogger(kConsoleLoggerName, getter_AddRefs(mConsoleLogger));
  if (NS_FAILED(rv)) return rv;

  mConsoleService = do_GetService("@mozilla.org/consoleservice;1", &rv);
  if (NS_FAILED(rv)) return rv;
  if (!mConsoleService) return NS_ERROR_FAILURE;
  if (mConsoleListener) (void)mConsoleService->UnregisterListener(mConsoleListener);
  mConsoleListener = new nsLog4ConsoleListener(mConsoleLogger);
  return mConsoleService->RegisterListener(mConsoleListener);
}

// Keeps what follows the last slash: "/opt/app/run" gives "run", and "run" stays "run". A null
// argument, or a text ending in a slash, gives an empty name.
std::string nsLog4Service::ProgramNameOf(const char* firstArgument) {
  if (!firstArgument) return std::string();
  const char* slash = strrchr(firstArgument, '/');
  return slash ? std::string(slash + 1) : std::string(firstArgument);
}

nsresult nsLog4Service::ReadProcessName(std::string& name) {
  char path[256];
  snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(getpid()));
  FILE* file = fopen(path, "r");
  if (!file) {
    printf("unable to open file %s\n", path);
    return NS_ERROR_FAILURE;
  }
  // The arguments are separated by NUL bytes: the text up to the first one
  // is the program as it was started.
  char line[256] = {0};
  // fgets reads on past NUL bytes, up to 255 bytes in all, but ProgramNameOf sees a C string and
  // stops at the first one: "/opt/app/run", a NUL and "-v" give "run". The outcome is stored first
  // so that the file is closed on both paths.
  const bool read = fgets(line, sizeof line, file) != nullptr;
  fclose(file);
  if (!read) return NS_ERROR_FAILURE;
  name = ProgramNameOf(line);
  return NS_OK;
}

// A preference with text in it settles the choice: the default files are not tried, even when
// log4cxx cannot load that path. An unset or empty one leads to the default files. Init ignores
// the result, because the basic configuration already gives output.
nsresult nsLog4Service::Configure() {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService("@mozilla.org/preferences-service;1", &rv);
  if (NS_FAILED(rv)) return rv;
  if (!prefs) return NS_ERROR_FAILURE;

  char* confFile = nullptr;
  if (NS_SUCCEEDED(prefs->GetCharPref(kConfFilePref, &confFile)) && confFile) {
    // GetCharPref hands over an allocated text, so it is copied into path before being freed.
    nsCString path(confFile);
    NS_Free(confFile);
    if (!path.IsEmpty()) {
      // Whether the file exists is log4cxx's to report.
      nsCOMPtr<nsILog4DOMConfigurator> configurator;
      if (NS_SUCCEEDED(GetDOMConfigurator(getter_AddRefs(configurator))) && configurator)
        (void)configurator->Configure(path.get());
      LogConfigurationLoaded(path, __LINE__);
      return NS_OK;
    }
  }
  return ConfigureFromDefaultFiles();
}

// An error while resolving an address ends the search, but a missing file, or one whose Exists
// call fails, only moves on to the next entry. With no app file and an existing gre file, the loop
// passes the first and loads the second.
nsresult nsLog4Service::ConfigureFromDefaultFiles() {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!io) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIProtocolHandler> handler;
  rv = io->GetProtocolHandler("resource", getter_AddRefs(handler));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIResProtocolHandler> resources = do_QueryInterface(handler);
  if (!resources) return NS_ERROR_UNEXPECTED;

  for (const char* spec : kDefaultConfigurations) {
    nsCOMPtr<nsIURI> uri;
    rv = NS_NewURI(getter_AddRefs(uri), spec, nullptr, io);
    if (NS_FAILED(rv)) return rv;
    nsAutoCString url;
    // The configurator takes a native path, so the resource address is first resolved to a file
    // URL, then turned into an nsIFile and asked for its path.
    rv = resources->ResolveURI(uri, url);
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIProtocolHandler> fileHandler;
    rv = io->GetProtocolHandler("file", getter_AddRefs(fileHandler));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIFileProtocolHandler> files = do_QueryInterface(fileHandler, &rv);
    if (NS_FAILED(rv)) return rv;
    if (!files) return NS_ERROR_UNEXPECTED;
    nsCOMPtr<nsIFile> file;
    rv = files->GetFileFromURLSpec(url, getter_AddRefs(file));
    if (NS_FAILED(rv)) return rv;

    bool exists = false;
    if (NS_FAILED(file->Exists(&exists)) || !exists) continue;
    nsAutoCString path;
    rv = file->GetNativePath(path);
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsILog4DOMConfigurator> configurator;
    if (NS_SUCCEEDED(GetDOMConfigurator(getter_AddRefs(configurator))) && configurator)
      (void)configurator->Configure(path.get());
    LogConfigurationLoaded(path, __LINE__);
    return NS_OK;
  }
  // Neither file: log4cxx keeps the basic configuration of Init.
  return NS_OK;
}

// Runs while the service is still being constructed, so it must not look the service up.
// IsDebugEnabled and Debug do not, whereas GetLevel may do so through LevelObject. The line number
// is taken at the call, so the record points there and not into this helper.
void nsLog4Service::LogConfigurationLoaded(const nsACString& path, int line) {
  nsCOMPtr<nsILog4Logger> root;
  if (NS_FAILED(GetLogger("root", getter_AddRefs(root))) || !root) return;
  bool enabled = false;
  if (NS_FAILED(root->IsDebugEnabled(&enabled)) || !enabled) return;
  nsCOMPtr<nsILog4LocationInfo> location = do_CreateInstance(NS_LOG4LOCATIONINFO_CONTRACTID);
  // The record keeps these pointers without copying the texts, which suits __FILE__ and
  // kConfigureSignature because both last as long as the program.
  if (location && NS_FAILED(location->Init(__FILE__, kConfigureSignature, line)))
    location = nullptr;
  // The path is outside text: it is joined, never read as a format.
  nsAutoCString message("Chargement du fichier de configuration logservice '");
  message.Append(path);
  message.Append('\'');
  root->Debug(message.get(), location);
}

// Returns the object in member, making it on first request, and gives the caller a reference of
// its own. A failed creation stores nothing, so the next call tries again. The loser's object in a
// race is held by made, which is declared before the second guard and so released after the lock
// is gone; its destructor cannot run under mUtilityLock.
template <class T>
nsresult nsLog4Service::CachedUtility(nsCOMPtr<T>& member, const char* contractID, T** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  {
    std::lock_guard<std::mutex> guard(mUtilityLock);
    if (member) {
      nsCOMPtr<T> kept = member;
      kept.forget(aResult);
      return NS_OK;
    }
  }
  // Created outside the lock, so a constructor that calls back into the
  // service cannot deadlock; when two threads race, the first stored wins.
  nsresult rv = NS_OK;
  nsCOMPtr<T> made = do_CreateInstance(contractID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!made) return NS_ERROR_FAILURE;
  std::lock_guard<std::mutex> guard(mUtilityLock);
  if (!member) member = made;
  nsCOMPtr<T> kept = member;
  kept.forget(aResult);
  return NS_OK;
}

NS_IMETHODIMP nsLog4Service::GetDOMConfigurator(nsILog4DOMConfigurator** aResult) {
  return CachedUtility(mDOMConfigurator, NS_LOG4DOMCONFIGURATOR_CONTRACTID, aResult);
}

NS_IMETHODIMP nsLog4Service::GetPropertyConfigurator(nsILog4PropertyConfigurator** aResult) {
  return CachedUtility(mPropertyConfigurator, NS_LOG4PROPERTYCONFIGURATOR_CONTRACTID, aResult);
}

// One record shared by all callers: an Init or Clear through it changes what the others read.
// NewLocationInfo gives a separate record.
NS_IMETHODIMP nsLog4Service::GetLocationInfo(nsILog4LocationInfo** aResult) {
  return CachedUtility(mLocationInfo, NS_LOG4LOCATIONINFO_CONTRACTID, aResult);
}

NS_IMETHODIMP nsLog4Service::GetNDCUtil(nsILog4NDCUtil** aResult) {
  return CachedUtility(mNDCUtil, NS_LOG4NDCUTIL_CONTRACTID, aResult);
}

NS_IMETHODIMP nsLog4Service::GetLevelUtil(nsILog4LevelUtil** aResult) {
  return CachedUtility(mLevelUtil, NS_LOG4LEVELUTIL_CONTRACTID, aResult);
}

NS_IMETHODIMP nsLog4Service::NewLocationInfo(const char* aFile, const char* aMethod, int32_t aLine,
                                             nsILog4LocationInfo** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  RefPtr<nsLog4LocationInfo> record = new nsLog4LocationInfo(aFile, aMethod, aLine);
  record.forget(aResult);
  return NS_OK;
}

// Splits the locale at its last underscore: "fr_FR" gives language "fr" and country "FR". A locale
// without one, such as "fr", is answered with NS_ERROR_FAILURE before log4cxx is asked.
NS_IMETHODIMP nsLog4Service::GetResourceBundle(const char* aBaseName, const char* aLocale,
                                               nsILog4ResourceBundle** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (!aBaseName || !aLocale) return NS_ERROR_INVALID_ARG;
  const char* separator = strrchr(aLocale, '_');
  if (!separator) return NS_ERROR_FAILURE;
  const std::string language(aLocale, separator);
  const std::string country(separator + 1);
  log4cxx::helpers::ResourceBundlePtr bundle;
  try {
    bundle = log4cxx::helpers::ResourceBundle::getBundle(
        std::string(aBaseName), log4cxx::helpers::Locale(language, country));
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  if (!bundle) return NS_ERROR_FAILURE;
  RefPtr<nsLog4ResourceBundle> wrapper = new nsLog4ResourceBundle(bundle);
  wrapper.forget(aResult);
  return NS_OK;
}

// The 8-bit forms convert to UTF-16 and share the map of GetLoggerW, so one name gives the same
// object whichever form asks.
NS_IMETHODIMP nsLog4Service::GetLogger(const char* aName, nsILog4Logger** aResult) {
  if (!aName) return NS_ERROR_INVALID_ARG;
  return GetLoggerW(NS_ConvertUTF8toUTF16(aName), aResult);
}

NS_IMETHODIMP nsLog4Service::GetLoggerC(const nsACString& aName, nsILog4Logger** aResult) {
  return GetLoggerW(NS_ConvertUTF8toUTF16(aName), aResult);
}

// Known names are found under the shared lock, so such lookups do not hold each other up. The
// inner block ends that hold before the exclusive one is requested; a thread that kept it would
// wait for itself.
NS_IMETHODIMP nsLog4Service::GetLoggerW(const nsAString& aName, nsILog4Logger** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  const std::u16string key(aName.BeginReading(), aName.Length());
  {
    nsAutoSharedLock guard(&mLoggersLock);
    auto found = mLoggers.find(key);
    if (found != mLoggers.end()) {
      nsCOMPtr<nsILog4Logger> logger = found->second;
      logger.forget(aResult);
      return NS_OK;
    }
  }
  // Another thread may add the name between the two holds: look again.
  nsAutoExclusiveLock guard(&mLoggersLock);
  auto found = mLoggers.find(key);
  if (found == mLoggers.end()) {
    nsCOMPtr<nsILog4Logger> made = new nsLog4Logger(aName);
    found = mLoggers.emplace(key, std::move(made)).first;
  }
  // The caller's reference is taken while the lock is held, so clearing the map cannot release the
  // logger in between.
  nsCOMPtr<nsILog4Logger> logger = found->second;
  logger.forget(aResult);
  return NS_OK;
}

// Answers with the map's entry for "root", the same object that GetLogger gives for that name.
NS_IMETHODIMP nsLog4Service::GetRootLogger(nsILog4Logger** aResult) {
  return GetLogger("root", aResult);
}

NS_IMETHODIMP nsLog4Service::Reserved14() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsLog4Service::Reserved15() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsLog4Service::Reserved16() { return NS_ERROR_NOT_IMPLEMENTED; }

// Other topics are ignored with NS_OK. Dropping mConsoleListener means that a second shutdown
// notice finds nothing left to unregister.
NS_IMETHODIMP nsLog4Service::Observe(nsISupports* /*aSubject*/, const char* aTopic,
                                     const char16_t* /*aData*/) {
  if (!aTopic) return NS_ERROR_INVALID_ARG;
  if (strcmp(aTopic, "xpcom-shutdown") != 0) return NS_OK;
  if (mConsoleService && mConsoleListener)
    (void)mConsoleService->UnregisterListener(mConsoleListener);
  mConsoleListener = nullptr;
  return NS_OK;
}
