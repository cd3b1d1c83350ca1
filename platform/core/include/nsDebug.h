// Warnings and the host's fatal-error path.
#ifndef VEMTO_NSDEBUG_H
#define VEMTO_NSDEBUG_H

#include "nscore.h"

// Receives every fatal report; tests install one to record them.
typedef void (*NSFatalErrorHook)(const char* message);

// Installs a hook and returns the previous one; nullptr restores the default,
// which writes the message to standard error.
NSFatalErrorHook NS_SetFatalErrorHook(NSFatalErrorHook hook);
void NS_ReportFatalError(const char* message);

void NS_DebugWarning(const char* message, const char* file, int line);

#define NS_WARNING(msg) NS_DebugWarning((msg), __FILE__, __LINE__)
#define NS_ASSERTION(cond, msg)                              \
  do {                                                       \
    if (!(cond)) NS_DebugWarning((msg), __FILE__, __LINE__); \
  } while (0)
#define NS_WARN_IF(cond) (cond)

#endif
