// ST_RFID_EVENT: one key of the device's RFID reader typed on its RFID
// keyboard; the engine stays here, 2000 ms per key, until Enter ends the
// sequence.
#include "engine/BLEUtils.h"
#include "engine/StateActionFrame.h"
#include "keyboards/VirtualHID.h"

namespace {

constexpr uint32_t kInputWaitMs = 5500;
constexpr uint32_t kNextRfidKeyMs = 2000;

// Key 1 of a report in keyboard report order (its fourth byte), for a
// device that has no keyboard to remember it.
bool ReportKeyIsEnter(const nsCString& aReport) {
  if (aReport.Length() < 8) return false;
  nsAutoCString digits(Substring(aReport, 6, 2));
  nsresult rv = NS_OK;
  return ConvertZeroPaddedStringToInteger(digits, &rv, 16) == VirtualHID::kEnterKey &&
         NS_SUCCEEDED(rv);
}

}  // namespace

nsresult nsRadioHub::ST_RFIDEvent(const NoEventData* aData) {
  return RunStateAction(ST_RFID_EVENT, "ST_RFID_EVENT", aData, [&]() -> nsresult {
    const nsData* key = nullptr;
    nsresult rv = BeginKeyEvent(aData, &key);
    if (rv != NS_OK) return rv;  // a failure, or the link reset
    const std::shared_ptr<VirtualHID> keyboard = mConnectedTavrin->mRfidVirtualHID;
    nsAutoCString report;
    rv = PlayKeyReport(keyboard, key, report);
    NS_ENSURE_SUCCESS(rv, rv);
    if (keyboard ? keyboard->IsLastKeyEnter() : ReportKeyIsEnter(report)) {
      LOG4_DEBUG(mLogger, "RFID input is Enter Key, ending RFID Service");
      rv = ArmResponseTimer(kInputWaitMs);
      NS_ENSURE_SUCCESS(rv, rv);
      mInputEventHandled = true;
      ConnectedEvent();
      return NS_OK;
    }
    rv = ArmResponseTimer(kNextRfidKeyMs);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  });
}
