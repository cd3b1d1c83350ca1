/*
 * Passes the calls of nsILog4Logger to one log4cxx logger, bound at construction. Texts become
 * UTF-8 strings, levels and locations are unwrapped to their log4cxx forms, and then plain
 * messages meet in LogAt, the level tests in IsEnabled and localised messages in Localised. Levels
 * going out take the opposite way, through LevelObject and the service's level utility. Exceptions
 * raised by calls on the logger are caught and turned into NS_ERROR_FAILURE, so they do not cross
 * the component interface.
 */
#include "loggers/nsLog4Logger.h"

#include <exception>

#include <log4cxx/appender.h>

#include "loggers/nsLog4Level.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsIArray.h"
#include "nsILog4Appender.h"
#include "nsILog4Level.h"
#include "nsILog4LevelUtil.h"
#include "nsILog4LocationInfo.h"
#include "nsILog4Native.h"
#include "nsILog4Service.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsReadableUtils.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/ClassInfo.h"

using vemto::logservice::NativeLevelOf;

NS_IMPL_CLASSINFO(nsLog4Logger, "Log4logger", 0, NS_LOG4LOGGER_CID, nsILog4Logger)
NS_IMPL_ISUPPORTS_CI(nsLog4Logger, nsILog4Logger)

namespace {

// log4cxx keeps its text as UTF-8 in this build (LogString), so messages go
// in as their bytes through the LogString forms; its std::string forms would
// read them in the C library's locale and turn every non-ASCII byte into "?".
std::string Utf8(const nsACString& text) { return std::string(text.BeginReading(), text.Length()); }
// The length goes along with the pointer, so a NUL inside the text does not cut it short.
std::string Utf8(const nsAString& text) {
  NS_ConvertUTF16toUTF8 utf8(text);
  return std::string(utf8.get(), utf8.Length());
}
// A null text counts as empty: Debug with a null message logs an empty one, and a null key or
// value of the localised forms is an empty string too.
std::string Utf8(const char* text) { return text ? std::string(text) : std::string(); }

// The record's log4cxx location, or null for none.
const log4cxx::spi::LocationInfo* NativeLocationOf(nsILog4LocationInfo* location) {
  // The pointer still belongs to the record, so it is good only while the caller holds the record
  // and no Init replaces its location. A record that has lost its location gives null with NS_OK,
  // which reads as no location here.
  log4cxx::spi::LocationInfo* native = nullptr;
  if (!location || NS_FAILED(location->GetNative(&native))) return nullptr;
  return native;
}

}  // namespace

// A constructor cannot return an nsresult, so a failed binding shows as a null mLogger, which
// IsBound reports.
nsLog4Logger::nsLog4Logger() {
  try {
    mLogger = log4cxx::Logger::getRootLogger();
  } catch (const std::exception&) {
    mLogger = nullptr;
  }
}

// log4cxx keeps one logger for each name, so two objects built with the same name share its level
// and appenders.
nsLog4Logger::nsLog4Logger(const nsAString& name) {
  try {
    mLogger = log4cxx::Logger::getLoggerLS(Utf8(name));
  } catch (const std::exception&) {
    mLogger = nullptr;
  }
}

// The plain messages of every level end here. An unbound logger gives NS_ERROR_FAILURE even when
// the level is null as well, because that test comes first. A message filtered out by its level
// still answers NS_OK, so success does not mean that anything was written.
nsresult nsLog4Logger::LogAt(const log4cxx::LevelPtr& level, const std::string& message,
                             nsILog4LocationInfo* location) {
  if (!mLogger) return NS_ERROR_FAILURE;
  if (!level) return NS_ERROR_INVALID_ARG;
  try {
    // logLS filters exactly as debug(), warn() ... do for their own level.
    const log4cxx::spi::LocationInfo* native = NativeLocationOf(location);
    mLogger->logLS(level, message,
                   native ? *native : log4cxx::spi::LocationInfo::getLocationUnavailable());
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

// On an error *aResult is left as it was, so callers must look at the returned code before the
// flag.
nsresult nsLog4Logger::IsEnabled(const log4cxx::LevelPtr& level, bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (!mLogger) return NS_ERROR_FAILURE;
  if (!level) return NS_ERROR_INVALID_ARG;
  try {
    *aResult = mLogger->isEnabledFor(level);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

// Only the level's number goes to the utility, which supplies the object. The level is
// dereferenced without a test, so callers rule out null first, as GetLevel and GetEffectiveLevel
// do. The service is looked up on each call and not held, which keeps the loggers in the service's
// map from holding a reference back to it.
nsresult nsLog4Logger::LevelObject(const log4cxx::LevelPtr& level, nsILog4Level** aResult) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsILog4Service> service = do_GetService(NS_LOG4SERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!service) return NS_ERROR_FAILURE;
  nsCOMPtr<nsILog4LevelUtil> levels;
  rv = service->GetLevelUtil(getter_AddRefs(levels));
  if (NS_FAILED(rv)) return rv;
  if (!levels) return NS_ERROR_FAILURE;
  return levels->ToLevelInt(level->toInt(), aResult);
}

// GetNative lends a pointer to the component's shared_ptr; the cast makes a new shared_ptr from
// it, so the logger shares ownership of the appender. An object that is not an Appender casts to
// null and is passed over with NS_OK, so success does not prove that something was attached.
NS_IMETHODIMP nsLog4Logger::AddAppender(nsILog4Appender* aAppender) {
  if (!mLogger) return NS_ERROR_FAILURE;
  if (!aAppender) return NS_ERROR_INVALID_ARG;
  std::shared_ptr<log4cxx::helpers::Object>* native = nullptr;
  nsresult rv = aAppender->GetNative(&native);
  if (NS_FAILED(rv)) return rv;
  // A component that no log4cxx appender drives has nothing to add.
  log4cxx::AppenderPtr appender = native ? log4cxx::cast<log4cxx::Appender>(*native) : nullptr;
  if (!appender) return NS_OK;
  try {
    mLogger->addAppender(appender);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsLog4Logger::CloseNestedAppenders() {
  if (!mLogger) return NS_ERROR_FAILURE;
  try {
    mLogger->closeNestedAppenders();
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

// Each level's three forms (text, UTF-16 string and 8-bit string) hand their
// text on unchanged, as the C forms do.
#define LOG4_LEVEL_FORMS(_Name, _getLevel)                                            \
  NS_IMETHODIMP nsLog4Logger::_Name(const char* m, nsILog4LocationInfo* l) {          \
    return LogAt(log4cxx::Level::_getLevel(), Utf8(m), l);                            \
  }                                                                                   \
  NS_IMETHODIMP nsLog4Logger::_Name##W(const nsAString& m, nsILog4LocationInfo* l) {  \
    return LogAt(log4cxx::Level::_getLevel(), Utf8(m), l);                            \
  }                                                                                   \
  NS_IMETHODIMP nsLog4Logger::_Name##C(const nsACString& m, nsILog4LocationInfo* l) { \
    return LogAt(log4cxx::Level::_getLevel(), Utf8(m), l);                            \
  }

// Each of these lines yields three methods: this one gives Debug, DebugW and DebugC, which all
// call LogAt with Level::getDebug().
LOG4_LEVEL_FORMS(Debug, getDebug)
LOG4_LEVEL_FORMS(Error, getError)
LOG4_LEVEL_FORMS(Fatal, getFatal)
LOG4_LEVEL_FORMS(Info, getInfo)
LOG4_LEVEL_FORMS(Warn, getWarn)

#undef LOG4_LEVEL_FORMS

NS_IMETHODIMP nsLog4Logger::Log(nsILog4Level* aLevel, const char* aMessage,
                                nsILog4LocationInfo* aLocation) {
  // LogAt tests this too, but only after the level and the text have been converted for the call.
  if (!mLogger) return NS_ERROR_FAILURE;
  return LogAt(NativeLevelOf(aLevel), Utf8(aMessage), aLocation);
}

// The returned text is a copy that belongs to the caller, who frees it with NS_Free.
NS_IMETHODIMP nsLog4Logger::GetName(char** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (!mLogger) return NS_ERROR_FAILURE;
  std::string name;
  try {
    name = mLogger->getName();
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  *aResult = NS_strdup(name.c_str());
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

// Gives the level in force, which may come from a parent. With "a" at WARN and no level set on
// "a.b", this gives WARN for "a.b" where GetLevel gives null. A null from log4cxx is therefore an
// error here, but a normal answer there.
NS_IMETHODIMP nsLog4Logger::GetEffectiveLevel(nsILog4Level** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (!mLogger) return NS_ERROR_FAILURE;
  log4cxx::LevelPtr level;
  try {
    level = mLogger->getEffectiveLevel();
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  if (!level) return NS_ERROR_FAILURE;
  return LevelObject(level, aResult);
}

NS_IMETHODIMP nsLog4Logger::GetLevel(nsILog4Level** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (!mLogger) return NS_ERROR_FAILURE;
  log4cxx::LevelPtr level;
  try {
    level = mLogger->getLevel();
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  // No level of its own: the answer is null, the effective level is
  // GetEffectiveLevel's business.
  if (!level) {
    *aResult = nullptr;
    return NS_OK;
  }
  return LevelObject(level, aResult);
}

// The level is set on the log4cxx logger itself, so other objects bound to the same name see the
// change too.
NS_IMETHODIMP nsLog4Logger::SetLevel(nsILog4Level* aLevel) {
  if (!mLogger) return NS_ERROR_FAILURE;
  try {
    // A null level makes the logger inherit its parent's again.
    mLogger->setLevel(NativeLevelOf(aLevel));
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

// These tests ask about the same threshold that LogAt applies, so a caller can skip building a
// costly message that would be dropped.
NS_IMETHODIMP nsLog4Logger::IsDebugEnabled(bool* r) {
  return IsEnabled(log4cxx::Level::getDebug(), r);
}
NS_IMETHODIMP nsLog4Logger::IsInfoEnabled(bool* r) {
  return IsEnabled(log4cxx::Level::getInfo(), r);
}
NS_IMETHODIMP nsLog4Logger::IsWarnEnabled(bool* r) {
  return IsEnabled(log4cxx::Level::getWarn(), r);
}
NS_IMETHODIMP nsLog4Logger::IsErrorEnabled(bool* r) {
  return IsEnabled(log4cxx::Level::getError(), r);
}
NS_IMETHODIMP nsLog4Logger::IsFatalEnabled(bool* r) {
  return IsEnabled(log4cxx::Level::getFatal(), r);
}
// Unlike in the five tests above, an unbound logger is reported before a null r, because this
// check runs ahead of IsEnabled.
NS_IMETHODIMP nsLog4Logger::IsEnabledFor(nsILog4Level* aLevel, bool* r) {
  if (!mLogger) return NS_ERROR_FAILURE;
  return IsEnabled(NativeLevelOf(aLevel), r);
}

// Hands the key and its values to l7dlog, which looks the key up in the logger's resource bundle
// and puts values[0] in place of {0}, values[1] in place of {1} and so on: the pattern "{0} of
// {1}" with "3" and "7" gives "3 of 7". A key without an entry is logged as it stands.
nsresult nsLog4Logger::Localised(nsILog4Level* aLevel, const std::string& key,
                                 nsILog4LocationInfo* location,
                                 const std::vector<std::string>& values) {
  if (!mLogger) return NS_ERROR_FAILURE;
  log4cxx::LevelPtr level = NativeLevelOf(aLevel);
  if (!level) return NS_ERROR_INVALID_ARG;
  // Without a record the message still goes out, marked as having no location.
  const log4cxx::spi::LocationInfo* native = NativeLocationOf(location);
  try {
    mLogger->l7dlog(level, key,
                    native ? *native : log4cxx::spi::LocationInfo::getLocationUnavailable(),
                    values);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

// Collects all values before anything is logged, so an element that fails leaves no half-filled
// message behind. A null array counts as no values.
NS_IMETHODIMP nsLog4Logger::L7dlogA(nsILog4Level* aLevel, const char* aKey,
                                    nsILog4LocationInfo* aLocation, nsIArray* aValues) {
  if (!mLogger) return NS_ERROR_FAILURE;
  std::vector<std::string> values;
  if (aValues) {
    uint32_t length = 0;
    nsresult rv = aValues->GetLength(&length);
    if (NS_FAILED(rv)) return rv;
    values.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
      nsCOMPtr<nsISupportsString> value;
      rv = aValues->QueryElementAt(i, NS_GET_IID(nsISupportsString), getter_AddRefs(value));
      // A bad element ends the call and is not skipped: leaving out the second of three would move
      // the third from {2} to {1}.
      if (NS_FAILED(rv)) return rv;
      if (!value) return NS_ERROR_FAILURE;
      nsString text;
      rv = value->GetData(text);
      if (NS_FAILED(rv)) return rv;
      values.push_back(Utf8(text));
    }
  }
  return Localised(aLevel, Utf8(aKey), aLocation, values);
}

// The fixed forms differ only in the number and type of their texts. A null value becomes an empty
// string and keeps its place, so in L7dlog2 b fills {1} even when a is null.
NS_IMETHODIMP nsLog4Logger::L7dlog(nsILog4Level* v, const char* k, nsILog4LocationInfo* l) {
  return Localised(v, Utf8(k), l, {});
}
NS_IMETHODIMP nsLog4Logger::L7dlog1(nsILog4Level* v, const char* k, nsILog4LocationInfo* l,
                                    const char* a) {
  return Localised(v, Utf8(k), l, {Utf8(a)});
}
NS_IMETHODIMP nsLog4Logger::L7dlog2(nsILog4Level* v, const char* k, nsILog4LocationInfo* l,
                                    const char* a, const char* b) {
  return Localised(v, Utf8(k), l, {Utf8(a), Utf8(b)});
}
NS_IMETHODIMP nsLog4Logger::L7dlog3(nsILog4Level* v, const char* k, nsILog4LocationInfo* l,
                                    const char* a, const char* b, const char* c) {
  return Localised(v, Utf8(k), l, {Utf8(a), Utf8(b), Utf8(c)});
}
NS_IMETHODIMP nsLog4Logger::L7dlogW(nsILog4Level* v, const nsAString& k, nsILog4LocationInfo* l) {
  return Localised(v, Utf8(k), l, {});
}
NS_IMETHODIMP nsLog4Logger::L7dlogW1(nsILog4Level* v, const nsAString& k, nsILog4LocationInfo* l,
                                     const nsAString& a) {
  return Localised(v, Utf8(k), l, {Utf8(a)});
}
NS_IMETHODIMP nsLog4Logger::L7dlogW2(nsILog4Level* v, const nsAString& k, nsILog4LocationInfo* l,
                                     const nsAString& a, const nsAString& b) {
  return Localised(v, Utf8(k), l, {Utf8(a), Utf8(b)});
}
NS_IMETHODIMP nsLog4Logger::L7dlogW3(nsILog4Level* v, const nsAString& k, nsILog4LocationInfo* l,
                                     const nsAString& a, const nsAString& b, const nsAString& c) {
  return Localised(v, Utf8(k), l, {Utf8(a), Utf8(b), Utf8(c)});
}

// The class is instantiated, so each reserved method of the interface needs a body. These answer
// the same whether or not the logger is bound.
#define LOG4_RESERVED_SLOT(_name) \
  NS_IMETHODIMP nsLog4Logger::_name() { return NS_ERROR_NOT_IMPLEMENTED; }
LOG4_RESERVED_SLOT(Reserved14)
LOG4_RESERVED_SLOT(Reserved15)
LOG4_RESERVED_SLOT(Reserved16)
LOG4_RESERVED_SLOT(Reserved18)
LOG4_RESERVED_SLOT(Reserved19)
LOG4_RESERVED_SLOT(Reserved20)
LOG4_RESERVED_SLOT(Reserved21)
LOG4_RESERVED_SLOT(Reserved22)
LOG4_RESERVED_SLOT(Reserved24)
LOG4_RESERVED_SLOT(Reserved25)
LOG4_RESERVED_SLOT(Reserved27)
LOG4_RESERVED_SLOT(Reserved42)
LOG4_RESERVED_SLOT(Reserved47)
LOG4_RESERVED_SLOT(Reserved48)
LOG4_RESERVED_SLOT(Reserved49)
LOG4_RESERVED_SLOT(Reserved50)
LOG4_RESERVED_SLOT(Reserved51)
LOG4_RESERVED_SLOT(Reserved53)
LOG4_RESERVED_SLOT(Reserved54)
LOG4_RESERVED_SLOT(Reserved55)
LOG4_RESERVED_SLOT(Reserved56)
LOG4_RESERVED_SLOT(Reserved57)
LOG4_RESERVED_SLOT(Reserved58)
LOG4_RESERVED_SLOT(Reserved59)
#undef LOG4_RESERVED_SLOT
