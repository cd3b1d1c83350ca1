/*
 * Feeds what appears in the host's console into a log4cxx logger. Observe sorts the messages:
 * script errors go to LogScriptError, which picks WARN or ERROR and adds the source position, and
 * other messages are logged at DEBUG. Both paths ask the logger whether the level is enabled
 * before they fetch any text, so disabled levels cost little.
 */
#include "appenders/nsLog4ConsoleListener.h"

#include "loggers/nsLog4LocationInfo.h"
#include "mozilla/RefPtr.h"
#include "nsError.h"
#include "nsIScriptError.h"
#include "nsMemory.h"
#include "nsReadableUtils.h"
#include "nsString.h"

NS_IMPL_ISUPPORTS(nsLog4ConsoleListener, nsIConsoleListener)

namespace {

nsresult LogScriptError(nsILog4Logger* logger, nsIScriptError* error) {
  uint32_t flags = 0;
  nsresult rv = error->GetFlags(&flags);
  if (NS_FAILED(rv)) return rv;
  // Whatever lacks the warning bit counts as an error.
  const bool warning = (flags & nsIScriptError::warningFlag) != 0;

  bool enabled = false;
  rv = warning ? logger->IsWarnEnabled(&enabled) : logger->IsErrorEnabled(&enabled);
  // A failed query is treated like a disabled level: the message is skipped and the console sees
  // success.
  if (NS_FAILED(rv) || !enabled) return NS_OK;

  nsString message, sourceName, sourceLine;
  uint32_t line = 0;
  error->GetErrorMessage(message);
  error->GetSourceName(sourceName);
  error->GetSourceLine(sourceLine);
  error->GetLineNumber(&line);

  // The texts are converted here and gone after this call, so the record
  // must keep copies of them: one that merely pointed at them would leave
  // the logged event pointing at freed memory.
  RefPtr<nsLog4LocationInfo> location;
  // Without a source name there is no position to give, and the logger receives a null location.
  if (!sourceName.IsEmpty()) {
    location =
        new nsLog4LocationInfo(NS_ConvertUTF16toUTF8(sourceName).get(),
                               NS_ConvertUTF16toUTF8(sourceLine).get(), static_cast<int32_t>(line));
  }
  return warning ? logger->WarnW(message, location) : logger->ErrorW(message, location);
}

}  // namespace

NS_IMETHODIMP nsLog4ConsoleListener::Observe(nsIConsoleMessage* aMessage) {
  if (!aMessage) return NS_ERROR_INVALID_ARG;
  if (!mLogger) return NS_OK;

  // Must come first: a script error is a console message too and would otherwise be logged at
  // DEBUG without its position.
  nsCOMPtr<nsIScriptError> error = do_QueryInterface(aMessage);
  if (error) return LogScriptError(mLogger, error);

  bool enabled = false;
  if (NS_FAILED(mLogger->IsDebugEnabled(&enabled)) || !enabled) return NS_OK;
  char16_t* text = nullptr;
  nsresult rv = aMessage->GetMessageMoz(&text);
  if (NS_FAILED(rv)) return rv;
  // The caller owns the returned buffer, so it is copied before being freed; a null text is logged
  // as an empty message.
  nsString message(text ? text : u"");
  NS_Free(text);
  mLogger->DebugW(message, nullptr);
  return rv;
}
