// Logs the host's console messages on the logger "xpcom.console": script
// warnings at WARN and script errors at ERROR, each with its source position,
// and every other message at DEBUG.
#ifndef VEMTO_NSLOG4CONSOLELISTENER_H
#define VEMTO_NSLOG4CONSOLELISTENER_H

#include "nsCOMPtr.h"
#include "nsIConsoleListener.h"
#include "nsILog4Logger.h"
#include "nsISupportsImpl.h"

class nsLog4ConsoleListener final : public nsIConsoleListener {
 public:
  // Atomic although the console calls it on the main thread only: the
  // service that owns it may be released from any thread.
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSICONSOLELISTENER

  explicit nsLog4ConsoleListener(nsILog4Logger* consoleLogger) : mLogger(consoleLogger) {}

 private:
  ~nsLog4ConsoleListener() = default;
  const nsCOMPtr<nsILog4Logger> mLogger;
};

#endif
