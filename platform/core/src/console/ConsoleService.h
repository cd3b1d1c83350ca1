// The console service ("@mozilla.org/consoleservice;1"): keeps the latest
// messages and hands each one to the registered listeners on the main thread.
#ifndef VEMTO_CONSOLESERVICE_H
#define VEMTO_CONSOLESERVICE_H

#include <cstddef>
#include <deque>
#include <vector>

#include "mozilla/Mutex.h"
#include "nsCOMPtr.h"
#include "nsIConsoleListener.h"
#include "nsIConsoleMessage.h"
#include "nsIConsoleService.h"
#include "nsString.h"

namespace vemto::core {

// What LogStringMessage logs: a plain text at info level.
class ConsoleMessage final : public nsIConsoleMessage {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSICONSOLEMESSAGE

  explicit ConsoleMessage(const char16_t* text);

 private:
  ~ConsoleMessage() = default;
  const nsString mText;
  const int64_t mTimeStamp;
};

class ConsoleService final : public nsIConsoleService {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSICONSOLESERVICE

  // How many of the latest messages are kept; older ones are dropped.
  static constexpr size_t kKeptMessages = 250;

  ConsoleService();

  // The kept messages, oldest first.
  std::vector<nsCOMPtr<nsIConsoleMessage>> KeptMessages();

 private:
  struct Registration {
    nsISupports* identity;  // canonical pointer, compared only
    nsCOMPtr<nsIConsoleListener> listener;
  };

  ~ConsoleService() = default;

  void DeliverOnMainThread(nsIConsoleMessage* message);
  std::vector<Registration> ListenerSnapshot();
  bool IsRegistered(nsISupports* identity);

  mozilla::Mutex mLock;
  std::vector<Registration> mListeners;           // guarded by mLock, in registration order
  std::deque<nsCOMPtr<nsIConsoleMessage>> mKept;  // guarded by mLock

  // Main thread only: messages waiting for the delivery loop, and whether
  // that loop is running (a listener that logs lands here instead of
  // recursing).
  std::deque<nsCOMPtr<nsIConsoleMessage>> mUndelivered;
  bool mDelivering = false;
};

}  // namespace vemto::core

#endif
