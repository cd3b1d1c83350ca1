// ST_STOP_SCAN: a paired device was chosen, the scan ends; the module's
// acknowledgement leads on to the authentication.
#include "engine/StateActionFrame.h"

nsresult nsRadioHub::ST_StopScan(const NoEventData* aData) {
  return RunStateAction(ST_STOP_SCAN, "ST_STOP_SCAN", aData, [&]() -> nsresult {
    if (NS_FAILED(WriteAsynchronousCmd("X\n"_ns, 1000000)))
      return ResetAfterFailedStep("Error stoping the BLE scan");
    return NS_OK;
  });
}
