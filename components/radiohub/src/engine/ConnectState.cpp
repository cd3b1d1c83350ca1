// ST_CONNECT: asks the module to connect to the chosen device; its
// acknowledgement arms the wait for the module's connection report.
#include "engine/StateActionFrame.h"

nsresult nsRadioHub::ST_Connect(const NoEventData* aData) {
  return RunStateAction(ST_CONNECT, "ST_CONNECT", aData, [&]() -> nsresult {
    NS_ENSURE_TRUE(mTimer, NS_ERROR_NOT_INITIALIZED);
    nsresult rv = mTimer->Cancel();
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(mConnectedTavrin, NS_ERROR_NOT_INITIALIZED);
    nsAutoCString command("E,0,");
    command.Append(mConnectedTavrin->mMacAddress);
    command.Append('\n');
    if (NS_FAILED(WriteAsynchronousCmd(command, 1000000)))
      return ResetAfterFailedStep("Error connecting to the Tavrin");
    return NS_OK;
  });
}
