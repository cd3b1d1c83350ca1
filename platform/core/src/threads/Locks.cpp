#include <cstdio>
#include <cstdlib>

#include "mozilla/Mutex.h"
#include "nsDebug.h"

namespace mozilla::detail {

void LockAllocationFailed(const char* what) {
  // A stack buffer: this runs when memory has already run out.
  char message[128];
  std::snprintf(message, sizeof message, "Can't allocate %s", what);
  NS_ReportFatalError(message);
  std::abort();
}

}  // namespace mozilla::detail
