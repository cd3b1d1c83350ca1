// The one way every component logs through the logging service.
//
// A component gets its logger once, when it initialises, and keeps it:
//
//   mLogger = vemto::logservice::GetLogger("webserver");      // null: log nothing
//
// and logs with
//
//   LOG4_DEBUG(mLogger, "started");                      // text as written
//   LOG4_ERROR(mLogger, "port %d refused: %s", port, why);
//
// Each macro asks the level first; only when it is enabled does it make a
// location record (file, full function signature, line) and the text. A
// message without arguments is logged exactly as written; with arguments it
// is formatted into a 500-byte buffer (longer results are cut to 499 bytes).
// The message must be a string literal, so outside text can only ever be an
// argument ("%s"), never a format.
//
// The precondition checks NS_ENSURE_SUCCESS, NS_ENSURE_TRUE, NS_ENSURE_ARG,
// NS_ENSURE_ARG_POINTER and NS_ENSURE_STATE log a warning on the logger
// "debug" before they return the failure.
#ifndef VEMTO_LOG4SEQUENCE_H
#define VEMTO_LOG4SEQUENCE_H

#include <cstdarg>
#include <cstdio>
#include <string>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsError.h"
#include "nsILog4LocationInfo.h"
#include "nsILog4Logger.h"
#include "nsILog4Service.h"
#include "nsServiceManagerUtils.h"
#include "nscore.h"
#include "vemto/RepeatSummary.h"

namespace vemto::logservice {

enum class Level { Debug, Info, Warn, Error, Fatal };

// Room for a formatted message, its terminating NUL included.
constexpr size_t kFormattedMessageSize = 500;

// The named logger of the logging service; null when the service or the
// logger cannot be had (the caller then logs nothing).
inline nsCOMPtr<nsILog4Logger> GetLogger(const char* name) {
  nsCOMPtr<nsILog4Logger> logger;
  nsresult rv = NS_OK;
  nsCOMPtr<nsILog4Service> service = do_GetService(NS_LOG4SERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv) || !service) return logger;
  if (NS_FAILED(service->GetLogger(name, getter_AddRefs(logger)))) logger = nullptr;
  return logger;
}

inline bool IsEnabled(nsILog4Logger* logger, Level level) {
  if (!logger) return false;
  bool enabled = false;
  nsresult rv = NS_ERROR_FAILURE;
  switch (level) {
    case Level::Debug:
      rv = logger->IsDebugEnabled(&enabled);
      break;
    case Level::Info:
      rv = logger->IsInfoEnabled(&enabled);
      break;
    case Level::Warn:
      rv = logger->IsWarnEnabled(&enabled);
      break;
    case Level::Error:
      rv = logger->IsErrorEnabled(&enabled);
      break;
    case Level::Fatal:
      rv = logger->IsFatalEnabled(&enabled);
      break;
  }
  return NS_SUCCEEDED(rv) && enabled;
}

// A message formatted into a fixed buffer; lives until the end of the
// statement that made it.
struct FormattedMessage {
  char text[kFormattedMessageSize];
};

inline FormattedMessage FormatMessage(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
inline FormattedMessage FormatMessage(const char* format, ...) {
  FormattedMessage message;
  message.text[0] = '\0';
  va_list args;
  va_start(args, format);
  vsnprintf(message.text, sizeof message.text, format, args);
  va_end(args);
  return message;
}

// Picks the text that is logged: the literal itself, or its formatted form.
inline const char* MessageText(const char* literal) { return literal; }
inline const char* MessageText(const char*, const FormattedMessage& formatted) {
  return formatted.text;
}

// Logs `text` as it is (it is never read as a format) with a new location
// record for file, function and line; without a record when none can be
// made. `file` and `function` must outlive the call: the record points at
// them (the macros pass literals).
inline void LogText(nsILog4Logger* logger, Level level, const char* file, const char* function,
                    int line, const char* text) {
  if (!logger) return;
  nsCOMPtr<nsILog4LocationInfo> location = do_CreateInstance(NS_LOG4LOCATIONINFO_CONTRACTID);
  if (location && NS_FAILED(location->Init(file, function, line))) location = nullptr;
  switch (level) {
    case Level::Debug:
      logger->Debug(text, location);
      break;
    case Level::Info:
      logger->Info(text, location);
      break;
    case Level::Warn:
      logger->Warn(text, location);
      break;
    case Level::Error:
      logger->Error(text, location);
      break;
    case Level::Fatal:
      logger->Fatal(text, location);
      break;
  }
}

// What a failed precondition check logs: "'<check> failed'" at WARN on the
// logger "debug", fetched for this one message (failure paths only). Under
// overload one check can fail thousands of times a second: repeats of one
// check within a second are summed up in one "... repeated N times" line.
inline void WarnCheckFailed(const char* file, const char* function, int line,
                            const char* checkText) {
  nsCOMPtr<nsILog4Logger> logger = GetLogger("debug");
  if (!IsEnabled(logger, Level::Warn)) return;
  const std::string origin = std::string(file) + ":" + std::to_string(line);
  for (const std::string& text :
       vemto::CheckWarningSummary().Take(FormatMessage("'%s'", checkText).text, origin))
    LogText(logger, Level::Warn, file, function, line, text.c_str());
}

}  // namespace vemto::logservice

// LOG4_AT(level, logger, "literal" [, args...]): the sequence at one level.
#define LOG4_AT(level_, logger_, format_, ...)                                \
  do {                                                                        \
    nsILog4Logger* log4Logger_ = (logger_);                                   \
    if (vemto::logservice::IsEnabled(log4Logger_, (level_))) {                \
      vemto::logservice::LogText(                                             \
          log4Logger_, (level_), __FILE__, __PRETTY_FUNCTION__, __LINE__,     \
          vemto::logservice::MessageText("" format_ __VA_OPT__(               \
              , vemto::logservice::FormatMessage("" format_, __VA_ARGS__)))); \
    }                                                                         \
  } while (0)

#define LOG4_DEBUG(logger, format, ...) \
  LOG4_AT(vemto::logservice::Level::Debug, logger, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG4_INFO(logger, format, ...) \
  LOG4_AT(vemto::logservice::Level::Info, logger, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG4_WARN(logger, format, ...) \
  LOG4_AT(vemto::logservice::Level::Warn, logger, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG4_ERROR(logger, format, ...) \
  LOG4_AT(vemto::logservice::Level::Error, logger, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG4_FATAL(logger, format, ...) \
  LOG4_AT(vemto::logservice::Level::Fatal, logger, format __VA_OPT__(, ) __VA_ARGS__)

// The checks evaluate their argument once. The logged text of
// NS_ENSURE_SUCCESS is always "NS_ENSURE_SUCCESS(rv, rv) failed"; the
// others name the tested expression as written.
#define LOG4_ENSURE_TRUE_TEXT_(condition_, text_, ret_)                           \
  do {                                                                            \
    if (!(condition_)) {                                                          \
      vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__, \
                                         "NS_ENSURE_TRUE(" text_ ") failed");     \
      return ret_;                                                                \
    }                                                                             \
  } while (0)

#define NS_ENSURE_SUCCESS(res, ret)                                               \
  do {                                                                            \
    if (NS_FAILED(static_cast<nsresult>(res))) {                                  \
      vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__, \
                                         "NS_ENSURE_SUCCESS(rv, rv) failed");     \
      return ret;                                                                 \
    }                                                                             \
  } while (0)
#define NS_ENSURE_TRUE(x, ret) LOG4_ENSURE_TRUE_TEXT_(x, #x, ret)
#define NS_ENSURE_ARG_POINTER(arg) LOG4_ENSURE_TRUE_TEXT_(arg, #arg, NS_ERROR_INVALID_POINTER)
#define NS_ENSURE_ARG(arg) LOG4_ENSURE_TRUE_TEXT_(arg, #arg, NS_ERROR_INVALID_ARG)
#define NS_ENSURE_STATE(state) LOG4_ENSURE_TRUE_TEXT_(state, #state, NS_ERROR_UNEXPECTED)

#endif
