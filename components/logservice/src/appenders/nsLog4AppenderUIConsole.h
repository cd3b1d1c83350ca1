// The component "@vemto/log4appenderuiconsole;1": posts the events it is
// handed to the host's console service, on the main thread.
#ifndef NSLOG4APPENDERUICONSOLE_H
#define NSLOG4APPENDERUICONSOLE_H

#include "appenders/nsLog4AppenderBase.h"
#include "nsCOMPtr.h"
#include "nsIConsoleService.h"

class nsLog4AppenderUIConsole final : public nsLog4AppenderBase {
 public:
  // The logger to which the logging service forwards the console's own
  // messages: its events are already in the console and are not posted back.
  static constexpr const char* kConsoleLoggerName = "xpcom.console";

  nsLog4AppenderUIConsole();

  NS_IMETHOD Close() override;
  NS_IMETHOD DoAppend(nsILog4LoggingEvent* aEvent) override;
  NS_IMETHOD SetLayout(nsILog4Layout* aLayout) override;
  NS_IMETHOD SetName(const nsACString& aName) override;
  NS_IMETHOD RequiresLayout(bool* aResult) override;

 private:
  ~nsLog4AppenderUIConsole() override = default;

  nsresult PostScriptError(const nsString& aText, uint32_t aFlags);

  // Empty when the host has no console service: every event is dropped then.
  const nsCOMPtr<nsIConsoleService> mConsole;
};

#endif
