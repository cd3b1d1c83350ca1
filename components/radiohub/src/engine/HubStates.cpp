// The engine's state actions. The engine that runs them is not built yet:
// each answers NS_ERROR_NOT_IMPLEMENTED, and nothing raises an event.
#include "hub/nsRadioHub.h"

#define HUB_STATE_NOT_YET(action) \
  nsresult nsRadioHub::action(const NoEventData*) { return NS_ERROR_NOT_IMPLEMENTED; }

HUB_STATE_NOT_YET(ST_StartScan)
HUB_STATE_NOT_YET(ST_StopScan)
HUB_STATE_NOT_YET(ST_Authentication)
HUB_STATE_NOT_YET(ST_Connect)
HUB_STATE_NOT_YET(ST_Connected)
HUB_STATE_NOT_YET(ST_GetMonitor)
HUB_STATE_NOT_YET(ST_FileTransfer)
HUB_STATE_NOT_YET(ST_HIDEvent)
HUB_STATE_NOT_YET(ST_RFIDEvent)
HUB_STATE_NOT_YET(ST_ConfigurationEvent)
HUB_STATE_NOT_YET(ST_StopConnecting)
HUB_STATE_NOT_YET(ST_Disconnect)
