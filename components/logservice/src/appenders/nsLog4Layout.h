// The component "@vemto/log4layout;1": one log4cxx layout, wrapped so that
// appender components can format events the way the configuration asks.
#ifndef NSLOG4LAYOUT_H
#define NSLOG4LAYOUT_H

#include <memory>

#include "mozilla/Mutex.h"
#include "nsILog4Layout.h"

namespace log4cxx {
class Layout;
}

class nsLog4Layout final : public nsILog4Layout {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSILOG4NATIVE
  NS_DECL_NSILOG4LAYOUT

  nsLog4Layout();

 private:
  ~nsLog4Layout() = default;

  std::shared_ptr<log4cxx::Layout> Layout();

  mozilla::Mutex mLock;
  std::shared_ptr<log4cxx::helpers::Object> mNative;
};

#endif
