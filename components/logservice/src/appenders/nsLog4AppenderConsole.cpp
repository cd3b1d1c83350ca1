/*
 * Writes logging events to standard output by driving a private log4cxx console appender. Each
 * setter first records its value in the base, for the getters there, and then passes the log4cxx
 * form to mConsole; DoAppend unwraps the event and lets mConsole format and write it. Exceptions
 * from log4cxx are turned into NS_ERROR_FAILURE, since they must not cross the component
 * interface.
 */
#include "appenders/nsLog4AppenderConsole.h"

#include <exception>
#include <string>

#include <log4cxx/consoleappender.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/helpers/systemoutwriter.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/spi/loggingevent.h>

namespace {

std::shared_ptr<log4cxx::ConsoleAppender> MakeConsole() {
  auto console = std::make_shared<log4cxx::ConsoleAppender>();
  // The writer is set by hand because activateOptions, where a console appender otherwise picks
  // one, is not called here.
  console->setWriter(std::make_shared<log4cxx::helpers::SystemOutWriter>());
  return console;
}

}  // namespace

nsLog4AppenderConsole::nsLog4AppenderConsole()
    : nsLog4AppenderBase("nsLog4AppenderConsole"), mConsole(MakeConsole()) {}

nsLog4AppenderConsole::~nsLog4AppenderConsole() {
  // Destructors are noexcept by default, so an exception that got out would end the process.
  try {
    mConsole->close();
  } catch (const std::exception&) {
    // Nothing left to report to: the component is going away.
  }
}

NS_IMETHODIMP nsLog4AppenderConsole::Close() {
  try {
    mConsole->close();
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsLog4AppenderConsole::DoAppend(nsILog4LoggingEvent* aEvent) {
  std::shared_ptr<log4cxx::spi::LoggingEvent> event = EventOf(aEvent);
  if (!event) return NS_ERROR_INVALID_ARG;
  try {
    log4cxx::helpers::Pool pool;
    mConsole->doAppend(event, pool);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsLog4AppenderConsole::SetLayout(nsILog4Layout* aLayout) {
  // Kept first, so GetLayout returns this component even if the next step fails.
  KeepLayout(aLayout);
  try {
    // The log4cxx layout is taken now: if the wrapper later gets another one, SetLayout must be
    // called again for mConsole to use it. A null or empty wrapper removes the layout.
    mConsole->setLayout(LayoutOf(aLayout));
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsLog4AppenderConsole::SetName(const nsACString& aName) {
  KeepName(aName);
  try {
    log4cxx::LogString name;
    // Built from pointer and length, so the name need not end in a null character.
    log4cxx::helpers::Transcoder::decodeUTF8(std::string(aName.BeginReading(), aName.Length()),
                                             name);
    mConsole->setName(name);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsLog4AppenderConsole::RequiresLayout(bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  try {
    *aResult = mConsole->requiresLayout();
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}
