/*
 * Prints warnings to stderr and passes fatal errors to a replaceable hook, or to stderr while none
 * is set.
 */
#include "nsDebug.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<NSFatalErrorHook> gFatalHook{nullptr};
}

NSFatalErrorHook NS_SetFatalErrorHook(NSFatalErrorHook hook) { return gFatalHook.exchange(hook); }

void NS_ReportFatalError(const char* message) {
  // Loaded once, so a concurrent swap cannot make it null between test and call.
  if (NSFatalErrorHook hook = gFatalHook.load()) {
    hook(message);
    return;
  }
  std::fprintf(stderr, "###!!! FATAL: %s\n", message ? message : "(null)");
}

void NS_DebugWarning(const char* message, const char* file, int line) {
  std::fprintf(stderr, "WARNING: %s: file %s, line %d\n", message ? message : "", file, line);
}
