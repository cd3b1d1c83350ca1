// ST_CONFIGURATION_EVENT: the connected device's button configuration
// changed; its button status value is written to it.
#include "engine/StateActionFrame.h"

namespace {

constexpr uint32_t kInputWaitMs = 5500;

}  // namespace

nsresult nsRadioHub::ST_ConfigurationEvent(const NoEventData* aData) {
  return RunStateAction(ST_CONFIGURATION_EVENT, "ST_CONFIGURATION_EVENT", aData, [&]() -> nsresult {
    NS_ENSURE_TRUE(mTimer, NS_ERROR_NOT_INITIALIZED);
    // A wait armed by an earlier state must not run out while the write below is still polling for
    // its answer.
    nsresult rv = mTimer->Cancel();
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(mConnectedTavrin, NS_ERROR_NOT_INITIALIZED);
    nsAutoCString value;
    mConnectedTavrin->GetButtonStatusCharacteristicValue(value);
    LOG4_DEBUG(mLogger, "Button status char value: %s", value.get());
    if (NS_FAILED(WriteMiscCharacteristic(value))) {
      LOG4_ERROR(mLogger, "Error in WriteMiscCharacteristic");
      ResetSerialAndRetry();
      return kActionEndedEarly;
    }
    // Set before ConnectedEvent because ST_Connected looks at this flag: when it is set, the full
    // exchange with the device is skipped and only the input wait is armed.
    mInputEventHandled = true;
    ConnectedEvent();
    rv = ArmResponseTimer(kInputWaitMs);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  });
}
