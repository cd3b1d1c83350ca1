// The engine's state actions. ST_GetMonitor only takes the monitor; the
// file transfer has its own file; the others are not built yet and run the
// body a test may install.
#include "engine/EngineTesting.h"
#include "engine/StateActionFrame.h"

namespace {

vemto::radiohub::testing::StateBodyHook gUnbuiltStateBody;

}  // namespace

void vemto::radiohub::testing::SetUnbuiltStateBody(StateBodyHook aHook) {
  gUnbuiltStateBody = std::move(aHook);
}

nsresult nsRadioHub::UnbuiltStateBody(HubState aState, const NoEventData* aData) {
  return gUnbuiltStateBody ? gUnbuiltStateBody(this, aState, aData) : NS_ERROR_NOT_IMPLEMENTED;
}

nsresult nsRadioHub::ST_GetMonitor(const NoEventData*) {
  return RunStateAction(ST_GET_MONITOR, "ST_GET_MONITOR", [] { return NS_OK; });
}

#define HUB_STATE_NOT_YET(action, state)                                                  \
  nsresult nsRadioHub::action(const NoEventData* aData) {                                 \
    return RunStateAction(state, #state, [&] { return UnbuiltStateBody(state, aData); }); \
  }

HUB_STATE_NOT_YET(ST_StartScan, ST_START_SCAN)
HUB_STATE_NOT_YET(ST_StopScan, ST_STOP_SCAN)
HUB_STATE_NOT_YET(ST_Authentication, ST_AUTHENTICATION)
HUB_STATE_NOT_YET(ST_Connect, ST_CONNECT)
HUB_STATE_NOT_YET(ST_Connected, ST_CONNECTED)
HUB_STATE_NOT_YET(ST_HIDEvent, ST_HID_KEY_EVENT)
HUB_STATE_NOT_YET(ST_RFIDEvent, ST_RFID_EVENT)
HUB_STATE_NOT_YET(ST_ConfigurationEvent, ST_CONFIGURATION_EVENT)
HUB_STATE_NOT_YET(ST_StopConnecting, ST_STOP_CONNECTING)
HUB_STATE_NOT_YET(ST_Disconnect, ST_DISCONNECT)
