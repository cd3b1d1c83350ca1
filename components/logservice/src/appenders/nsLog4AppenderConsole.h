// The component "@vemto/log4appenderconsole;1": writes the events it is handed
// to standard output through a log4cxx console appender of its own.
#ifndef NSLOG4APPENDERCONSOLE_H
#define NSLOG4APPENDERCONSOLE_H

#include <memory>

#include "appenders/nsLog4AppenderBase.h"

namespace log4cxx {
class ConsoleAppender;
}

class nsLog4AppenderConsole final : public nsLog4AppenderBase {
 public:
  nsLog4AppenderConsole();

  NS_IMETHOD Close() override;
  NS_IMETHOD DoAppend(nsILog4LoggingEvent* aEvent) override;
  NS_IMETHOD SetLayout(nsILog4Layout* aLayout) override;
  NS_IMETHOD SetName(const nsACString& aName) override;
  NS_IMETHOD RequiresLayout(bool* aResult) override;

 private:
  ~nsLog4AppenderConsole() override;

  // Lives as long as the component; log4cxx serialises its writes.
  const std::shared_ptr<log4cxx::ConsoleAppender> mConsole;
};

#endif
