/*
 * Sets up and takes down the surroundings of each logging test and supplies its helpers. SetUp
 * clears log4cxx's process-wide state, creates a temporary profile, starts the component model and
 * registers the logging classes, after which Service and Logger reach them through their contracts
 * as other components would. Record goes to log4cxx directly and attaches a RecordingAppender, so
 * a test can log through the components and check what came out at the other end. TearDown undoes
 * all this, so that no test sees the levels, appenders or context of the one before.
 */
#include "LogServiceFixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <log4cxx/logmanager.h>
#include <log4cxx/ndc.h>
#include <log4cxx/spi/loggingevent.h>

#include "config/nsLog4DOMConfigurator.h"
#include "config/nsLog4PropertyConfigurator.h"
#include "loggers/nsLog4LevelUtil.h"
#include "loggers/nsLog4LocationInfo.h"
#include "loggers/nsLog4Logger.h"
#include "loggers/nsLog4NDCUtil.h"
#include "loggers/nsLog4Service.h"
#include "mozilla/RefPtr.h"
#include "nsIPrefBranch.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/ModuleFactories.h"
#include "vemto/RepeatSummary.h"

namespace fs = std::filesystem;

namespace {

// The service is one per process, as the module's factory makes it; the
// slot is open while a test runs.
vemto::SingletonSlot gServiceSlot;

// Must run after the component model has started. Only the service shares one object, through
// gServiceSlot; each request for one of the other classes makes a new object.
void RegisterLoggingClasses() {
  static constexpr nsCID kServiceCID = NS_LOG4SERVICE_CID;
  static constexpr nsCID kLoggerCID = NS_LOG4LOGGER_CID;
  static constexpr nsCID kLocationCID = NS_LOG4LOCATIONINFO_CID;
  static constexpr nsCID kLevelUtilCID = NS_LOG4LEVELUTIL_CID;
  static constexpr nsCID kNDCUtilCID = NS_LOG4NDCUTIL_CID;
  static constexpr nsCID kDOMCID = NS_LOG4DOMCONFIGURATOR_CID;
  static constexpr nsCID kPropertiesCID = NS_LOG4PROPERTYCONFIGURATOR_CID;
  using vemto::core::RegisterConstructor;
  ASSERT_EQ(NS_OK, RegisterConstructor(kServiceCID, NS_LOG4SERVICE_CONTRACTID,
                                       vemto::SingletonWithoutInit<nsLog4Service, gServiceSlot>));
  ASSERT_EQ(NS_OK, RegisterConstructor(kLoggerCID, NS_LOG4LOGGER_CONTRACTID,
                                       vemto::MakeEachTime<nsLog4Logger>));
  ASSERT_EQ(NS_OK, RegisterConstructor(kLocationCID, NS_LOG4LOCATIONINFO_CONTRACTID,
                                       vemto::MakeEachTime<nsLog4LocationInfo>));
  ASSERT_EQ(NS_OK, RegisterConstructor(kLevelUtilCID, NS_LOG4LEVELUTIL_CONTRACTID,
                                       vemto::MakeEachTime<nsLog4LevelUtil>));
  ASSERT_EQ(NS_OK, RegisterConstructor(kNDCUtilCID, NS_LOG4NDCUTIL_CONTRACTID,
                                       vemto::MakeEachTime<nsLog4NDCUtil>));
  ASSERT_EQ(NS_OK, RegisterConstructor(kDOMCID, NS_LOG4DOMCONFIGURATOR_CONTRACTID,
                                       vemto::MakeEachTime<nsLog4DOMConfigurator>));
  ASSERT_EQ(NS_OK, RegisterConstructor(kPropertiesCID, NS_LOG4PROPERTYCONFIGURATOR_CONTRACTID,
                                       vemto::MakeEachTime<nsLog4PropertyConfigurator>));
}

}  // namespace

// Returns a copy made under the lock, so a test can go through it while other threads go on
// logging.
std::vector<RecordedEvent> RecordingAppender::Events() {
  std::lock_guard<std::mutex> guard(mEventsLock);
  return mEvents;
}

void RecordingAppender::Clear() {
  std::lock_guard<std::mutex> guard(mEventsLock);
  mEvents.clear();
}

// Copies out every field a test may check, so the record does not depend on the event afterwards.
// log4cxx already lets one append run at a time; the lock is there for Events and Clear, which do
// not pass through doAppend, and is taken only for the insertion.
void RecordingAppender::append(const log4cxx::spi::LoggingEventPtr& event,
                               log4cxx::helpers::Pool&) {
  RecordedEvent recorded;
  recorded.logger = event->getLoggerName();
  recorded.level = event->getLevel()->toString();
  recorded.message = event->getMessage();
  const log4cxx::spi::LocationInfo& location = event->getLocationInformation();
  recorded.file = location.getFileName();
  recorded.className = location.getClassName();
  recorded.function = location.getMethodName();
  recorded.line = location.getLineNumber();
  std::lock_guard<std::mutex> guard(mEventsLock);
  mEvents.push_back(std::move(recorded));
}

void LogServiceTest::SetUp() {
  // log4cxx's loggers, the diagnostic context of this thread and the summary
  // of repeated check warnings are the process's: each test starts from
  // loggers without levels or appenders and from no repeats, and gives the
  // thread back its context (every service made pushes "main" on it).
  log4cxx::LogManager::resetConfiguration();
  vemto::CheckWarningSummary().Reset();
  mSavedContext = log4cxx::NDC::cloneStack();
  ASSERT_TRUE(mTemporaryProfile.Create("logservice-test"));
  mTemp = mTemporaryProfile.Root();
  mProfile = mTemporaryProfile.Profile();
  mRunTree = mTemporaryProfile.RunTree();
  ASSERT_EQ(NS_OK, vemto::core::Startup());
  // Opened before the classes are registered, so the slot is ready by the time the service can
  // first be requested.
  ASSERT_TRUE(gServiceSlot.Open());
  RegisterLoggingClasses();
}

// The slot closes while the component model is still running, and the temporary files go only
// after Shutdown, so components that are shutting down still find their profile.
void LogServiceTest::TearDown() {
  gServiceSlot.Close();
  vemto::core::Shutdown();
  mTemporaryProfile.Remove();
  log4cxx::LogManager::resetConfiguration();
  // inherit takes over the cloned stack, so the pointer is cleared afterwards and not used again.
  log4cxx::NDC::inherit(mSavedContext);
  mSavedContext = nullptr;
}

nsCOMPtr<nsILog4Service> LogServiceTest::Service() {
  nsCOMPtr<nsILog4Service> service = do_GetService(NS_LOG4SERVICE_CONTRACTID);
  return service;
}

// Gives null when the service cannot be had, so callers should check the result before using it.
nsCOMPtr<nsILog4Logger> LogServiceTest::Logger(const char* name) {
  nsCOMPtr<nsILog4Logger> logger;
  nsCOMPtr<nsILog4Service> service = Service();
  if (service) service->GetLogger(name, getter_AddRefs(logger));
  return logger;
}

// Each call adds another recorder, even for a name that already has one, and each of them then
// receives the event. TearDown's reset detaches them.
std::shared_ptr<RecordingAppender> LogServiceTest::Record(const char* loggerName) {
  auto recorder = std::make_shared<RecordingAppender>();
  log4cxx::Logger::getLogger(std::string(loggerName))->addAppender(recorder);
  return recorder;
}

// A failing ASSERT here marks the test as failed but returns only from this helper, so the caller
// carries on.
void LogServiceTest::SetCharPref(const char* name, const std::string& value) {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService("@mozilla.org/preferences-service;1");
  ASSERT_TRUE(prefs);
  ASSERT_EQ(NS_OK, prefs->SetCharPref(name, value.c_str()));
}

// A file that cannot be opened reads as "", the same as an empty one. Binary mode keeps line
// endings as they are on disk.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates missing parent directories and replaces an existing file; the text is flushed when the
// stream closes on return.
void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}
