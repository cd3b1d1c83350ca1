// What every settings object shares: its logger, the weak references callers
// may hold to it, and its class-information flags.
#ifndef DEVICESETTINGS_COMMON_SETTINGSLOGGER_H
#define DEVICESETTINGS_COMMON_SETTINGSLOGGER_H

#include "Log4Sequence.h"
#include "nsCOMPtr.h"
#include "nsIClassInfo.h"
#include "nsILog4Logger.h"
#include "nsWeakReference.h"

namespace vemto::devicesettings {

// Callers share one object per class across threads, and remote callers
// reach it as a service.
constexpr uint32_t kClassInfoFlags = nsIClassInfo::THREADSAFE | nsIClassInfo::SINGLETON_CLASSINFO;

// The logger "ui", taken once when an object is made; null when the logging
// service is missing, and the object then logs nothing.
inline nsCOMPtr<nsILog4Logger> GetUiLogger() { return vemto::logservice::GetLogger("ui"); }

// The base of a settings area's object.
class SettingsObject : public nsSupportsWeakReference {
 protected:
  SettingsObject() : mLogger(GetUiLogger()) {}
  ~SettingsObject() = default;

  const nsCOMPtr<nsILog4Logger> mLogger;  // "ui"; null: the object logs nothing
};

}  // namespace vemto::devicesettings

#endif
