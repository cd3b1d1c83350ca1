// ST_HID_KEY_EVENT: one key report of the device typed on its keyboard,
// then back to the connected state's input wait.
#include "engine/StateActionFrame.h"
#include "keyboards/VirtualHID.h"

namespace {

constexpr uint32_t kInputWaitMs = 5500;

}  // namespace

nsresult nsRadioHub::ST_HIDEvent(const NoEventData* aData) {
  return RunStateAction(ST_HID_KEY_EVENT, "ST_HID_KEY_EVENT", aData, [&]() -> nsresult {
    const nsData* key = nullptr;
    nsresult rv = BeginKeyEvent(aData, &key);
    if (rv != NS_OK) return rv;  // a failure, or the link reset
    nsAutoCString report;
    rv = PlayKeyReport(mConnectedTavrin->mVirtualHID, key, report);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = ArmResponseTimer(kInputWaitMs);
    NS_ENSURE_SUCCESS(rv, rv);
    mInputEventHandled = true;
    ConnectedEvent();
    return NS_OK;
  });
}
