// A key report of the connected device, played on one of its keyboards. A
// device paired after start-up, or beyond the keyboards made, has none: its
// keys are dropped rather than typed nowhere.
#include "engine/BLEUtils.h"
#include "engine/StateActionFrame.h"
#include "keyboards/VirtualHID.h"

nsresult nsRadioHub::BeginKeyEvent(const NoEventData* aData, const nsData** aKey) {
  NS_ENSURE_TRUE(mTimer, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = mTimer->Cancel();
  NS_ENSURE_SUCCESS(rv, rv);
  *aKey = dynamic_cast<const nsData*>(aData);
  if (!*aKey || !mConnectedTavrin) {
    LOG4_ERROR(mLogger, "null data ptr, should never happen");
    ResetSerialAndRetry();
    return kActionEndedEarly;
  }
  return NS_OK;
}

nsresult nsRadioHub::PlayKeyReport(const std::shared_ptr<VirtualHID>& aKeyboard,
                                   const nsData* aData, nsCString& aReport) {
  aReport = aData->text;
  SwapHexaStringByteOrder(aReport);
  LOG4_DEBUG(mLogger, "Tavrin with id  %s writing HID Bluetooth report %s in HID %s",
             mConnectedTavrin ? mConnectedTavrin->mId.get() : "", aReport.get(),
             aKeyboard ? aKeyboard->Name().get() : "(none)");
  if (!aKeyboard) {
    if (!mKeyboardMissingLogged)
      LOG4_ERROR(mLogger, "Tavrin with id %s has no virtual keyboard, its keys are dropped",
                 mConnectedTavrin ? mConnectedTavrin->mId.get() : "");
    mKeyboardMissingLogged = true;
    return NS_OK;
  }
  return aKeyboard->ProcessBluetoothReport(aReport);
}
