// Stand-ins for engine operations that other work builds (error recovery,
// the device choice): each only logs that it was called, which the
// parser's tests read.
// They go when the real ones land.
#include "Log4Sequence.h"
#include "hub/nsRadioHub.h"

nsresult nsRadioHub::OnErrorReceived() {
  LOG4_DEBUG(mLogger, "Pending part called : %s", "OnErrorReceived");
  return NS_OK;
}

nsresult nsRadioHub::SelectTavrinToConnect() {
  LOG4_DEBUG(mLogger, "Pending part called : %s", "SelectTavrinToConnect");
  return NS_OK;
}
