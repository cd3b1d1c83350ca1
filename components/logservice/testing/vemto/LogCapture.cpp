#include "vemto/LogCapture.h"

#include <algorithm>
#include <mutex>

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsILog4Service.h"
#include "nsMemory.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/RepeatSummary.h"

namespace {

// {5d1f7b0e-2c43-4f0a-9a57-3e1c8b6d2f41}
constexpr nsCID kCapturingLogServiceCID = {
    0x5d1f7b0e, 0x2c43, 0x4f0a, {0x9a, 0x57, 0x3e, 0x1c, 0x8b, 0x6d, 0x2f, 0x41}};

// What the live capture holds; null while there is none.
std::mutex gLock;
std::vector<vemto::testing::CapturedMessage>* gMessages = nullptr;
std::function<void(const vemto::testing::CapturedMessage&)> gListener;

// The one way into the list. The listener is copied under the lock and called after it is
// released, because gLock is not recursive: a listener that calls Messages, Count or Clear would
// otherwise deadlock. A listener that logs through a captured logger comes back here and is called
// again for its own message, so it needs a condition to stop on.
void Keep(const std::string& aLogger, const char* aLevel, const std::string& aText) {
  const vemto::testing::CapturedMessage message{aLogger, aLevel, aText};
  std::function<void(const vemto::testing::CapturedMessage&)> listener;
  {
    std::lock_guard<std::mutex> guard(gLock);
    // Loggers cached by the code under test can outlive the capture; what they log then ends here,
    // without reaching a listener.
    if (!gMessages) return;
    gMessages->push_back(message);
    listener = gListener;
  }
  // The copy keeps the function alive if the capture ends or OnMessage replaces it in the
  // meantime, so an old listener can still get this one message.
  if (listener) listener(message);
}

// Holds nothing but its name, so two loggers asked for under one name are separate objects whose
// messages count together. The macro below defines four methods for each level: for Debug they are
// Debug, DebugW, DebugC and IsDebugEnabled. The location argument is ignored and is not part of
// the kept message.
class CapturingLogger final : public nsILog4Logger {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSILOG4LOGGER

  explicit CapturingLogger(std::string aName) : mName(std::move(aName)) {}

 private:
  ~CapturingLogger() = default;

  nsresult Enabled(bool* aEnabled) {
    *aEnabled = true;
    return NS_OK;
  }
  nsresult Log8(const char* aLevel, const char* aMessage) {
    // A null message is kept as an empty one, since building a std::string from null is undefined.
    // The text ends at the first null character, unlike in LogUTF8.
    Keep(mName, aLevel, aMessage ? aMessage : "");
    return NS_OK;
  }
  nsresult LogUTF8(const char* aLevel, const nsACString& aMessage) {
    // Built from pointer and length: the string may lack a terminator, and null characters inside
    // it are kept.
    Keep(mName, aLevel, std::string(aMessage.BeginReading(), aMessage.Length()));
    return NS_OK;
  }
  nsresult LogUTF16(const char* aLevel, const nsAString& aMessage) {
    // Wide text is stored as UTF-8, so a test compares against the same text whichever form the
    // code under test used. The converted temporary lives until LogUTF8 returns.
    return LogUTF8(aLevel, NS_ConvertUTF16toUTF8(aMessage));
  }

  std::string mName;
};

NS_IMPL_ISUPPORTS(CapturingLogger, nsILog4Logger)

#define VEMTO_CAPTURE_LEVEL(Name, LEVEL)                                                     \
  NS_IMETHODIMP CapturingLogger::Name(const char* aMessage, nsILog4LocationInfo*) {          \
    return Log8(LEVEL, aMessage);                                                            \
  }                                                                                          \
  NS_IMETHODIMP CapturingLogger::Name##W(const nsAString& aMessage, nsILog4LocationInfo*) {  \
    return LogUTF16(LEVEL, aMessage);                                                        \
  }                                                                                          \
  NS_IMETHODIMP CapturingLogger::Name##C(const nsACString& aMessage, nsILog4LocationInfo*) { \
    return LogUTF8(LEVEL, aMessage);                                                         \
  }                                                                                          \
  NS_IMETHODIMP CapturingLogger::Is##Name##Enabled(bool* aEnabled) { return Enabled(aEnabled); }

VEMTO_CAPTURE_LEVEL(Debug, "DEBUG")
VEMTO_CAPTURE_LEVEL(Info, "INFO")
VEMTO_CAPTURE_LEVEL(Warn, "WARN")
VEMTO_CAPTURE_LEVEL(Error, "ERROR")
VEMTO_CAPTURE_LEVEL(Fatal, "FATAL")

#undef VEMTO_CAPTURE_LEVEL

NS_IMETHODIMP CapturingLogger::GetName(char** aName) {
  *aName = NS_strdup(mName.c_str());
  // The caller owns the duplicate and must free it; a null result is reported as lack of memory.
  return *aName ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

// What the code under test does not call.
NS_IMETHODIMP CapturingLogger::AddAppender(nsILog4Appender*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::CloseNestedAppenders() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved14() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved15() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved16() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved18() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved19() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved20() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved21() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved22() { return NS_ERROR_NOT_IMPLEMENTED; }
// The out parameter is left unwritten here and in the other unimplemented getters, so a caller
// must look at the result code before using it.
NS_IMETHODIMP CapturingLogger::GetEffectiveLevel(nsILog4Level**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogger::Reserved24() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved25() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::GetLevel(nsILog4Level**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved27() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::IsEnabledFor(nsILog4Level*, bool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogger::L7dlogA(nsILog4Level*, const char*, nsILog4LocationInfo*,
                                       nsIArray*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogger::L7dlog(nsILog4Level*, const char*, nsILog4LocationInfo*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogger::L7dlog1(nsILog4Level*, const char*, nsILog4LocationInfo*,
                                       const char*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogger::L7dlog2(nsILog4Level*, const char*, nsILog4LocationInfo*,
                                       const char*, const char*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogger::L7dlog3(nsILog4Level*, const char*, nsILog4LocationInfo*,
                                       const char*, const char*, const char*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogger::Reserved42() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::L7dlogW(nsILog4Level*, const nsAString&, nsILog4LocationInfo*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogger::L7dlogW1(nsILog4Level*, const nsAString&, nsILog4LocationInfo*,
                                        const nsAString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogger::L7dlogW2(nsILog4Level*, const nsAString&, nsILog4LocationInfo*,
                                        const nsAString&, const nsAString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogger::L7dlogW3(nsILog4Level*, const nsAString&, nsILog4LocationInfo*,
                                        const nsAString&, const nsAString&, const nsAString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogger::Reserved47() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved48() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved49() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved50() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved51() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Log(nsILog4Level*, const char*, nsILog4LocationInfo*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogger::Reserved53() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved54() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved55() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved56() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved57() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved58() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::Reserved59() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogger::SetLevel(nsILog4Level*) { return NS_ERROR_NOT_IMPLEMENTED; }

// Stateless: what is captured lives in the globals, so it makes no difference how many instances
// the component model creates.
class CapturingLogService final : public nsILog4Service {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSILOG4SERVICE

 private:
  ~CapturingLogService() = default;
};

NS_IMPL_ISUPPORTS(CapturingLogService, nsILog4Service)

NS_IMETHODIMP CapturingLogService::GetLogger(const char* aName, nsILog4Logger** aLogger) {
  // A new logger for each request, with no cache by name. A null name becomes the empty name,
  // which Count can match with "".
  RefPtr<CapturingLogger> logger = new CapturingLogger(aName ? aName : "");
  logger.forget(aLogger);
  return NS_OK;
}

NS_IMETHODIMP CapturingLogService::GetLoggerC(const nsACString& aName, nsILog4Logger** aLogger) {
  // GetLogger wants a terminated string, which an nsACString may not be. The flat copy lasts until
  // the call returns, and the logger has its own copy of the name by then.
  return GetLogger(PromiseFlatCString(aName).get(), aLogger);
}

NS_IMETHODIMP CapturingLogService::GetLoggerW(const nsAString& aName, nsILog4Logger** aLogger) {
  return GetLogger(NS_ConvertUTF16toUTF8(aName).get(), aLogger);
}

NS_IMETHODIMP CapturingLogService::GetRootLogger(nsILog4Logger** aLogger) {
  // Messages to the root logger are kept under the name "root", just like those of a logger
  // requested by that name.
  return GetLogger("root", aLogger);
}

// What the code under test does not call.
NS_IMETHODIMP CapturingLogService::GetDOMConfigurator(nsILog4DOMConfigurator**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogService::GetPropertyConfigurator(nsILog4PropertyConfigurator**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogService::GetLocationInfo(nsILog4LocationInfo**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogService::GetNDCUtil(nsILog4NDCUtil**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogService::GetLevelUtil(nsILog4LevelUtil**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogService::NewLocationInfo(const char*, const char*, int32_t,
                                                   nsILog4LocationInfo**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogService::GetResourceBundle(const char*, const char*,
                                                     nsILog4ResourceBundle**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CapturingLogService::Reserved14() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogService::Reserved15() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CapturingLogService::Reserved16() { return NS_ERROR_NOT_IMPLEMENTED; }

// The constructor function the component model calls. The local reference is dropped on return, so
// the object lives on through the one QueryInterface gave the caller; if the interface is not
// supported, the object is destroyed here and the error returned.
nsresult MakeService(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  *aResult = nullptr;
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  RefPtr<CapturingLogService> service = new CapturingLogService();
  return service->QueryInterface(aIID, aResult);
}

}  // namespace

namespace vemto::testing {

LogCapture::LogCapture() {
  {
    std::lock_guard<std::mutex> guard(gLock);
    // A list left by a capture that is still alive is thrown away, and both captures would then
    // share the new one.
    delete gMessages;
    gMessages = new std::vector<CapturedMessage>();
  }
  // Checks that failed before the capture must not hide its first copies.
  vemto::CheckWarningSummary().Reset();
  vemto::core::RegisterConstructor(kCapturingLogServiceCID, NS_LOG4SERVICE_CONTRACTID, MakeService);
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> guard(gLock);
  delete gMessages;
  gMessages = nullptr;
  // Also releases whatever the listener captured, and keeps it from being called for the next
  // capture's messages.
  gListener = nullptr;
}

// Returns a snapshot: messages logged afterwards do not appear in it, and the caller can walk it
// without the lock.
std::vector<CapturedMessage> LogCapture::Messages() const {
  std::lock_guard<std::mutex> guard(gLock);
  return gMessages ? *gMessages : std::vector<CapturedMessage>();
}

// Tests poll this while the code under test logs: count in place rather
// than copy every message kept so far.
size_t LogCapture::Count(const std::string& logger, const std::string& text) const {
  std::lock_guard<std::mutex> guard(gLock);
  if (!gMessages) return 0;
  return static_cast<size_t>(
      std::count_if(gMessages->begin(), gMessages->end(), [&](const CapturedMessage& message) {
        // Both fields must match in full and the level is not compared. With "a" and "a b" logged
        // to "debug" and "a" to "net", Count("debug", "a") is 1.
        return message.logger == logger && message.text == text;
      }));
}

// Empties the list but leaves the capture running, with its listener still in place.
void LogCapture::Clear() {
  {
    std::lock_guard<std::mutex> guard(gLock);
    if (gMessages) gMessages->clear();
  }
  // Done once gLock is released, so nothing in the summary runs while it is held.
  vemto::CheckWarningSummary().Reset();
}

// Holds one listener at a time: a new one replaces the old, and messages already kept are not
// replayed to it.
void LogCapture::OnMessage(std::function<void(const CapturedMessage&)> aListener) {
  std::lock_guard<std::mutex> guard(gLock);
  gListener = std::move(aListener);
}

}  // namespace vemto::testing
