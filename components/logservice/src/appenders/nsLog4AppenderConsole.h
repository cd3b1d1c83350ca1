// The component "@vemto/log4appenderconsole;1": writes the events it is handed
// to standard output through a log4cxx console appender of its own.
#ifndef NSLOG4APPENDERCONSOLE_H
#define NSLOG4APPENDERCONSOLE_H

#include <memory>

#include "appenders/nsLog4AppenderBase.h"

namespace log4cxx {
class ConsoleAppender;
}

#define NS_LOG4APPENDERCONSOLE_CONTRACTID "@vemto/log4appenderconsole;1"
#define NS_LOG4APPENDERCONSOLE_CID                                                 \
  {                                                                                \
    0x3ec53da4, 0x27b7, 0x4429, { 0x96, 0xd1, 0x71, 0xb7, 0xce, 0xc4, 0x79, 0x85 } \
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
