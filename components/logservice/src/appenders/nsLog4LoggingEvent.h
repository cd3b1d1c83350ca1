// The component "@vemto/log4loggingevent;1": one log4cxx logging event,
// wrapped so that it can be handed to appender components.
#ifndef NSLOG4LOGGINGEVENT_H
#define NSLOG4LOGGINGEVENT_H

#include <memory>

#include "mozilla/Mutex.h"
#include "nsILog4LoggingEvent.h"

namespace log4cxx::spi {
class LoggingEvent;
}

class nsLog4LoggingEvent final : public nsILog4LoggingEvent {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSILOG4NATIVE
  NS_DECL_NSILOG4LOGGINGEVENT

  nsLog4LoggingEvent();

  // The wrapped event, or null; a counted reference of the caller's own.
  std::shared_ptr<log4cxx::spi::LoggingEvent> Event();

 private:
  ~nsLog4LoggingEvent() = default;

  mozilla::Mutex mLock;
  // Kept as handed over, so GetNative can give out the address of a shared
  // pointer that stays valid while the wrapper holds it.
  std::shared_ptr<log4cxx::helpers::Object> mNative;
};

#endif
