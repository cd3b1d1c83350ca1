// ST_AUTHENTICATION: the hub's own authentication characteristic gets the
// value for the chosen device before the hub connects to it.
#include "engine/BLEUtils.h"
#include "engine/StateActionFrame.h"

namespace {

constexpr char kAuthenticationCharacteristic[] = "00000000000000004000000000564D54";

}  // namespace

nsresult nsRadioHub::ST_Authentication(const NoEventData* aData) {
  return RunStateAction(ST_AUTHENTICATION, "ST_AUTHENTICATION", aData, [&]() -> nsresult {
    if (mConnectedTavrin) GetTavrinConfigAuthenticationInfo(mConnectedTavrin);
    nsAutoCString value;
    BuildAuthenticationValue(value);
    nsAutoCString command("SUW,");
    command.Append(kAuthenticationCharacteristic);
    command.Append(',');
    command.Append(value);
    command.Append('\n');
    LOG4_DEBUG(mLogger, "Characteristic cmd for authentication is %s",
               LoggableCommand(command).get());
    if (NS_FAILED(WriteAsynchronousCmd(command, 1000000)))
      return ResetAfterFailedStep("Error writing the authentication charac");
    return NS_OK;
  });
}
