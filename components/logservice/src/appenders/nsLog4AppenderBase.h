// What the appender components share: the name, the layout component last
// set, and the native object (the log4cxx appender that drives the component).
#ifndef NSLOG4APPENDERBASE_H
#define NSLOG4APPENDERBASE_H

#include <memory>

#include "mozilla/Mutex.h"
#include "nsCOMPtr.h"
#include "nsILog4Appender.h"
#include "nsILog4Layout.h"
#include "nsString.h"

namespace log4cxx {
class Layout;
namespace spi {
class LoggingEvent;
}
}  // namespace log4cxx

class nsLog4AppenderBase : public nsILog4Appender {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSILOG4NATIVE

  NS_IMETHOD GetName(nsACString& aResult) override;
  NS_IMETHOD GetLayout(nsILog4Layout** aResult) override;

 protected:
  explicit nsLog4AppenderBase(const char* lockName);
  virtual ~nsLog4AppenderBase() = default;

  void KeepName(const nsACString& aName);
  void KeepLayout(nsILog4Layout* aLayout);
  nsCOMPtr<nsILog4Layout> KeptLayout();

  // The log4cxx objects behind the wrappers a caller hands in; null when the
  // wrapper is missing, empty or holds another kind of object.
  static std::shared_ptr<log4cxx::spi::LoggingEvent> EventOf(nsILog4LoggingEvent* aEvent);
  static std::shared_ptr<log4cxx::Layout> LayoutOf(nsILog4Layout* aLayout);

 private:
  mozilla::Mutex mLock;
  nsCString mName;                                    // guarded by mLock
  nsCOMPtr<nsILog4Layout> mLayout;                    // guarded by mLock
  std::shared_ptr<log4cxx::helpers::Object> mNative;  // guarded by mLock
};

#endif
