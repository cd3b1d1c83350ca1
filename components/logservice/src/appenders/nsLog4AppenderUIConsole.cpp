/*
 * Shows logging events in the host's console. DoAppend runs on the logging thread: it drops events
 * that came from the console itself, formats the text there, and queues a runnable that does the
 * posting on the main thread. Levels below WARN become plain messages, and the rest go through
 * PostScriptError as script warnings or errors. Success therefore means that the message was
 * queued, not that it has been shown.
 */
#include "appenders/nsLog4AppenderUIConsole.h"

#include <exception>
#include <string>

#include <log4cxx/helpers/pool.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/layout.h>
#include <log4cxx/level.h>
#include <log4cxx/spi/loggingevent.h>

#include "nsComponentManagerUtils.h"
#include "nsIScriptError.h"
#include "nsReadableUtils.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"

namespace {

nsCOMPtr<nsIConsoleService> GetConsoleService() {
  nsCOMPtr<nsIConsoleService> console = do_GetService("@mozilla.org/consoleservice;1");
  return console;
}

// The event's text: formatted by the layout when there is one, else the
// bare message; UTF-16 for the console.
nsString TextOf(const log4cxx::spi::LoggingEvent& aEvent,
                const std::shared_ptr<log4cxx::spi::LoggingEvent>& aEventPtr,
                const std::shared_ptr<log4cxx::Layout>& aLayout) {
  log4cxx::LogString text;
  // Without this fallback an appender that was given no layout could not show its events.
  if (aLayout) {
    log4cxx::helpers::Pool pool;
    aLayout->format(text, aEventPtr, pool);
  } else {
    text = aEvent.getMessage();
  }
  std::string utf8;  // not encode(): that one converts to the locale's charset
  log4cxx::helpers::Transcoder::encodeUTF8(text, utf8);
  // The length is passed along, so a null character inside the text does not cut it short.
  return NS_ConvertUTF8toUTF16(utf8.data(), static_cast<uint32_t>(utf8.size()));
}

}  // namespace

nsLog4AppenderUIConsole::nsLog4AppenderUIConsole()
    : nsLog4AppenderBase("nsLog4AppenderUIConsole"), mConsole(GetConsoleService()) {}

// Nothing to close: the console service belongs to the host, and events are still posted after
// this call.
NS_IMETHODIMP nsLog4AppenderUIConsole::Close() { return NS_OK; }

NS_IMETHODIMP nsLog4AppenderUIConsole::DoAppend(nsILog4LoggingEvent* aEvent) {
  // Comes before the argument check, so without a console service even a null event gives NS_OK.
  if (!mConsole) return NS_OK;
  std::shared_ptr<log4cxx::spi::LoggingEvent> event = EventOf(aEvent);
  if (!event) return NS_ERROR_INVALID_ARG;

  // The logging service logs every console message to this logger; posting
  // such an event would bring it back to the logger, and so on without end.
  if (event->getLoggerName() == kConsoleLoggerName) return NS_OK;

  nsString text;
  int level = 0;
  try {
    // The layout is looked up anew for each event, so a changed one applies from the next event
    // on. Formatting stays inside the try block because log4cxx may throw.
    text = TextOf(*event, event, LayoutOf(KeptLayout()));
    level = event->getLevel()->toInt();
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }

  // INFO (20000) is below WARN (30000) and goes out as plain text; WARN itself gets the warning
  // flag; ERROR (40000), or a custom level such as 35000, gets the error flag.
  if (level < log4cxx::Level::WARN_INT) {
    // The runnable captures this local reference and a copy of the text instead of the appender,
    // which may be gone by the time it runs.
    nsCOMPtr<nsIConsoleService> console = mConsole;
    return NS_DispatchToMainThread(
        NS_NewRunnableFunction("nsLog4AppenderUIConsole::LogStringMessage",
                               [console, text] { console->LogStringMessage(text.get()); }));
  }
  return PostScriptError(text, level == log4cxx::Level::WARN_INT ? nsIScriptError::warningFlag
                                                                 : nsIScriptError::errorFlag);
}

nsresult nsLog4AppenderUIConsole::PostScriptError(const nsString& aText, uint32_t aFlags) {
  nsCOMPtr<nsIConsoleService> console = mConsole;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIScriptError> error = do_CreateInstance("@mozilla.org/scripterror;1", &rv);
  if (NS_SUCCEEDED(rv) && error) {
    // The event's source position is not passed on: fixed values fill the source name, source
    // line, line and column.
    rv = error->Init(aText, u"logger"_ns, u"0"_ns, 0, 0, aFlags, "category");
  }
  // Reached both when the object cannot be created and when Init fails; the warning or error flag
  // is lost in this case, the text is not.
  if (NS_FAILED(rv) || !error) {
    // Without a script error the text still reaches the console, as plain text.
    return NS_DispatchToMainThread(
        NS_NewRunnableFunction("nsLog4AppenderUIConsole::LogStringMessage",
                               [console, aText] { console->LogStringMessage(aText.get()); }));
  }
  return NS_DispatchToMainThread(NS_NewRunnableFunction(
      "nsLog4AppenderUIConsole::LogMessage", [console, error] { console->LogMessage(error); }));
}

NS_IMETHODIMP nsLog4AppenderUIConsole::SetLayout(nsILog4Layout* aLayout) {
  KeepLayout(aLayout);
  return NS_OK;
}

NS_IMETHODIMP nsLog4AppenderUIConsole::SetName(const nsACString& aName) {
  KeepName(aName);
  return NS_OK;
}

NS_IMETHODIMP nsLog4AppenderUIConsole::RequiresLayout(bool* aResult) {
  // Answers true although DoAppend also manages without a layout.
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = true;
  return NS_OK;
}
