// The response timer's expiry: the end of a scan window, a state that
// waited in vain, or a module that did not come back from a reset.
#include "Log4Sequence.h"
#include "hub/nsRadioHub.h"

namespace {

// The wait after the fifth reset in a row ends the process.
constexpr uint32_t kMostResets = 4;

}  // namespace

NS_IMETHODIMP nsRadioHub::Notify(nsITimer*) {
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  NS_ENSURE_TRUE(mTimer, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = mTimer->Cancel();
  NS_ENSURE_SUCCESS(rv, rv);

  if (mWaitingCmd) {
    // Stays set: the next reset waits for the prompt again.
    if (!mModuleRebooting) {
      LOG4_ERROR(mLogger, "[Last command didn't returned]");
      ResetSerialAndRetry();
    } else if (mHardwareRebootCount > kMostResets) {
      LOG4_ERROR(mLogger, "[Reboot HW 5 times without success : aborting process]");
      AbortProcess();
    } else {
      LOG4_ERROR(mLogger, "[Software reboot didn't return status : reboot HW]");
      ResetSerialAndRetry();
    }
    return NS_OK;
  }

  Tavrin* device = mConnectedTavrin;
  auto field = [](const nsCString* aText) { return aText ? aText->get() : ""; };
  const nsCString* id = device ? &device->mId : nullptr;
  const nsCString* psn = device ? &device->mPsn : nullptr;
  const nsCString* rx = device ? &device->mRxPower : nullptr;
  switch (mCurrentState) {
    case ST_START_SCAN:
      LOG4_DEBUG(mLogger, "Notify : timeout during scan, ready to parse result of scan (%u elt(s))",
                 unsigned(mScanCandidates.size()));
      mFirstAdvertisePending = true;
      SelectTavrinToConnect();
      return NS_OK;
    case ST_CONNECT:
      LOG4_DEBUG(mLogger,
                 "Notify: have not received Connected from distant tavrin (id:%s psn:%s rx:%s)",
                 field(id), field(psn), field(rx));
      if (device) ++device->mConnectedTimeoutCnt;
      break;
    case ST_CONNECTED:
      LOG4_DEBUG(mLogger,
                 "Notify: have not received MLDP, HID Key or RFID key from distant tavrin "
                 "(id:%s psn:%s rx:%s)",
                 field(id), field(psn), field(rx));
      if (device) ++device->mInputTimeoutCnt;
      break;
    case ST_RFID_EVENT:
      LOG4_DEBUG(mLogger, "Notify: didn't complete RFID sequence");
      if (device) ++device->mRfidIncompleteCnt;
      break;
    case ST_FILE_TRANSFER:
      LOG4_DEBUG(mLogger, "Notify: have not received Connection end from tavrin");
      break;
    case ST_STOP_CONNECTING:
      LOG4_DEBUG(mLogger, "Notify: stop connecting did not go well");
      break;
    case ST_DISCONNECT:
      LOG4_DEBUG(mLogger, "Notify: disconnect did not go well (no valid answer)");
      break;
    default:
      LOG4_DEBUG(mLogger, "Notify: generic Timeout response");
      break;
  }
  DispatchAsyncEvent(TIMEOUT, nullptr);
  return NS_OK;
}
