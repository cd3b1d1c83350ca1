// The level utility: the seven standard levels as shared objects, and the
// conversions of names and values into level objects.
#ifndef VEMTO_NSLOG4LEVELUTIL_H
#define VEMTO_NSLOG4LEVELUTIL_H

#include <array>
#include <mutex>

#include <log4cxx/level.h>

#include "nsCOMPtr.h"
#include "nsILog4Level.h"
#include "nsILog4LevelUtil.h"
#include "nsISupportsImpl.h"

class nsLog4LevelUtil final : public nsILog4LevelUtil {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSILOG4LEVELUTIL

  nsLog4LevelUtil() = default;

 private:
  // The cached levels, in this order.
  enum Standard { kAll, kFatal, kError, kWarn, kInfo, kDebug, kOff, kStandardCount };

  ~nsLog4LevelUtil() = default;

  nsresult GetStandard(Standard which, nsILog4Level** result);
  // The standard level's shared object when `level` has a standard value,
  // else a new object for it.
  nsresult ObjectFor(const log4cxx::LevelPtr& level, nsILog4Level** result);

  // Shared by every thread of the process; two first requests for the same
  // level must still end with one object, so the entries fill under a lock.
  std::mutex mCacheLock;
  std::array<nsCOMPtr<nsILog4Level>, kStandardCount> mCache;
};

#endif
