// One log4cxx level behind nsILog4Level.
#ifndef VEMTO_NSLOG4LEVEL_H
#define VEMTO_NSLOG4LEVEL_H

#include <log4cxx/level.h>

#include "nsILog4Level.h"
#include "nsISupportsImpl.h"

class nsLog4Level final : public nsILog4Level {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSILOG4LEVEL

  explicit nsLog4Level(log4cxx::LevelPtr level) : mLevel(std::move(level)) {}

 private:
  ~nsLog4Level() = default;
  const log4cxx::LevelPtr mLevel;
};

namespace vemto::logservice {

// The log4cxx level inside any nsILog4Level; null when it has none.
log4cxx::LevelPtr NativeLevelOf(nsILog4Level* level);

}  // namespace vemto::logservice

#endif
