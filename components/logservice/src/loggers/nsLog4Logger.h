// One named log4cxx logger behind nsILog4Logger.
#ifndef VEMTO_NSLOG4LOGGER_H
#define VEMTO_NSLOG4LOGGER_H

#include <string>
#include <vector>

#include <log4cxx/logger.h>

#include "nsILog4Logger.h"
#include "nsISupportsImpl.h"
#include "nsStringFwd.h"

class nsLog4Logger final : public nsILog4Logger {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSILOG4LOGGER

  // Bound to log4cxx's root logger (the "@vemto/log4logger;1" component).
  nsLog4Logger();
  // Bound to log4cxx's logger of that name.
  explicit nsLog4Logger(const nsAString& name);

  bool IsBound() const { return mLogger != nullptr; }

 private:
  ~nsLog4Logger() = default;

  nsresult LogAt(const log4cxx::LevelPtr& level, const std::string& message,
                 nsILog4LocationInfo* location);
  nsresult IsEnabled(const log4cxx::LevelPtr& level, bool* result);
  nsresult LevelObject(const log4cxx::LevelPtr& level, nsILog4Level** result);
  nsresult Localised(nsILog4Level* level, const std::string& key, nsILog4LocationInfo* location,
                     const std::vector<std::string>& values);

  // Empty when binding failed; every operation then answers NS_ERROR_FAILURE.
  log4cxx::LoggerPtr mLogger;
};

#endif
