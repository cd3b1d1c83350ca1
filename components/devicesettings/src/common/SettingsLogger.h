// What every settings object shares: its logger and its class-information
// flags.
#ifndef DEVICESETTINGS_COMMON_SETTINGSLOGGER_H
#define DEVICESETTINGS_COMMON_SETTINGSLOGGER_H

#include "Log4Sequence.h"
#include "nsIClassInfo.h"

namespace vemto::devicesettings {

// Callers share one object per class across threads, and remote callers
// reach it as a service.
constexpr uint32_t kClassInfoFlags = nsIClassInfo::THREADSAFE | nsIClassInfo::SINGLETON_CLASSINFO;

// The logger "ui", taken once when an object is made; null when the logging
// service is missing, and the object then logs nothing.
inline nsCOMPtr<nsILog4Logger> GetUiLogger() { return vemto::logservice::GetLogger("ui"); }

}  // namespace vemto::devicesettings

#endif
