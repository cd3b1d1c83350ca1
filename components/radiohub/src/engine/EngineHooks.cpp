// What the engine calls when a transition must not happen and when it
// cannot go on. Resetting the module link and restarting the process are
// not built yet: both only count their calls.
#include "Log4Sequence.h"
#include "hub/nsRadioHub.h"

nsresult nsRadioHub::ResetSerialAndRetry() {
  ++mResetSerialAndRetryCalls;
  return NS_OK;
}

void nsRadioHub::AbortProcess() { ++mAbortProcessCalls; }
