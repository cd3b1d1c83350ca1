// ST_DISCONNECT: closes the link to the device when the module says one is
// up; when none is, the engine goes straight back to the scan.
#include "engine/StateActionFrame.h"

nsresult nsRadioHub::ST_Disconnect(const NoEventData* aData) {
  return RunStateAction(ST_DISCONNECT, "ST_DISCONNECT", aData, [&]() -> nsresult {
    nsAutoCString macAddress;
    if (mConnectedTavrin) macAddress = mConnectedTavrin->mMacAddress;
    nsAutoCString answer;
    if (NS_FAILED(WriteSynchronousCmd("Q\n"_ns, answer, 50000, macAddress)))
      return ResetAfterFailedStep("Error getting tavrin connection status ");
    if (answer.Find("No Connection"_ns) == kNotFound) {
      if (NS_FAILED(WriteAsynchronousCmd("K\n"_ns, 1000000)))
        return ResetAfterFailedStep("Error while Disconnecting the Tavrin");
    } else {
      LOG4_DEBUG(mLogger, "Was already disconnected");
      ConnectionEndEvent();
    }
    return NS_OK;
  });
}
