// The module's "AOK": wakes the command that waits for it and, by the state
// whose action ran last, moves the engine on or arms the wait for the
// module's next report.
#include "Log4Sequence.h"
#include "hub/nsRadioHub.h"

namespace {

constexpr uint32_t kConnectionReportMs = 5000;
constexpr uint32_t kConnectionEndReportMs = 2000;

}  // namespace

nsresult nsRadioHub::OnAcknowledgeReceived() {
  if (mTimer) {
    nsresult rv = mTimer->Cancel();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  NotifyAsyncResponse();
  nsresult rv = NS_OK;
  switch (mCurrentState) {
    case ST_START_SCAN:
      LOG4_DEBUG(mLogger, "Received Acknowledge -> State is ST_START_SCAN");
      // The scan started again: a reset under way is over.
      if (mModuleRebooting) {
        LOG4_DEBUG(mLogger, "Received Acknowledge after a reboot");
        if (mHardwareRebootCount != 0) {
          LOG4_DEBUG(mLogger, "Received Acknowledge after a reboot HW");
          mHardwareRebootCount = 0;
        }
        mModuleRebooting = false;
      }
      break;
    case ST_STOP_SCAN:
      LOG4_DEBUG(mLogger, "Received Acknowledge -> State is ST_STOP_SCAN");
      DispatchAsyncEvent(AUTHENTICATION, nullptr);
      break;
    case ST_AUTHENTICATION:
      LOG4_DEBUG(mLogger, "Received Acknowledge -> State is ST_AUTHENTICATION");
      DispatchAsyncEvent(CONNECT_TAVRIN, nullptr);
      break;
    case ST_CONNECT:
      LOG4_DEBUG(mLogger, "Received Acknowledge -> State is ST_CONNECT");
      rv = ArmResponseTimer(kConnectionReportMs);
      NS_ENSURE_SUCCESS(rv, rv);
      break;
    case ST_CONNECTED:
      LOG4_DEBUG(mLogger, "Received Acknowledge -> State is ST_CONNECTED");
      break;
    case ST_STOP_CONNECTING:
      LOG4_DEBUG(mLogger, "Received Acknowledge -> State is ST_STOP_CONNECTING");
      DispatchAsyncEvent(START_SM, nullptr);
      break;
    case ST_DISCONNECT:
      LOG4_DEBUG(mLogger, "Received Acknowledge -> State is ST_DISCONNECT");
      rv = ArmResponseTimer(kConnectionEndReportMs);
      NS_ENSURE_SUCCESS(rv, rv);
      break;
    default:
      break;
  }
  return NS_OK;
}
