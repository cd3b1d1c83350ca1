// ST_STOP_CONNECTING: a connection attempt got no answer in time and is
// cancelled; the acknowledgement brings the engine back to the scan.
#include "engine/StateActionFrame.h"

nsresult nsRadioHub::ST_StopConnecting(const NoEventData* aData) {
  return RunStateAction(ST_STOP_CONNECTING, "ST_STOP_CONNECTING", aData, [&]() -> nsresult {
    LOG4_DEBUG(mLogger, "Was in the process of connection : stop connecting");
    if (NS_FAILED(WriteAsynchronousCmd("Z\n"_ns, 1000000)))
      return ResetAfterFailedStep("Error while stop connecting to the Tavrin");
    return NS_OK;
  });
}
