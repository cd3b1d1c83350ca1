// The scan state and its supervision: a scan that brings no module input for
// too long is stopped and started again, but only while the engine scans.
#include "Log4Sequence.h"
#include "engine/StateActionFrame.h"
#include "vemto/Clock.h"

namespace {

constexpr uint32_t kScanCommandTimeoutUs = 1000000;
constexpr uint32_t kObserverRoleTimeoutUs = 100000;
constexpr uint32_t kStopScanTimeoutUs = 100000;
// The timer period is 30 s longer than the silence limit. If the last input came 20 s after
// arming, the check sees 940 s and stops the scan; if it came 40 s after, the check sees 920 s and
// waits another full period.
constexpr uint32_t kScanHangPeriodMs = 960000;
constexpr int64_t kScanHangLimitMs = 930000;

}  // namespace

nsresult nsRadioHub::ST_StartScan(const NoEventData* aData) {
  return RunStateAction(ST_START_SCAN, "ST_START_SCAN", aData, [&]() -> nsresult {
    mFirstAdvertisePending = true;
    mMldpMode = false;
    mScanCandidates.clear();
    // Flushing comes before any command, so that input left from earlier is not read as an answer
    // to the scan commands.
    if (NS_FAILED(FlushInputStream())) {
      LOG4_ERROR(mLogger, "Error flushing serial stream");
      ResetSerialAndRetry();
      // RunStateAction turns this value into NS_OK but leaves out the END line.
      return kActionEndedEarly;
    }
    nsresult rv;
    if (!mObserverEnabled) {
      rv = WriteAsynchronousCmd("F\n"_ns, kScanCommandTimeoutUs);
    } else {
      nsAutoCString answer;
      // The role is requested synchronously, so its answer is consumed before the scan command
      // goes out. A missing AOK is only logged and the scan starts all the same.
      WriteSynchronousCmd("J,1\n"_ns, answer, kObserverRoleTimeoutUs, ""_ns);
      if (answer.Find("AOK"_ns) != kNotFound)
        LOG4_DEBUG(mLogger, "Set observer role success");
      else
        LOG4_ERROR(mLogger, "Set observer role fail");
      rv = WriteAsynchronousCmd("F,012C,012C\n"_ns, kScanCommandTimeoutUs);
    }
    if (NS_FAILED(rv)) return ResetAfterFailedStep("Error starting the BLE scan");
    // Supervision is optional: without its timer the scan still counts as started.
    if (NS_FAILED(CheckScanStateTimer())) LOG4_WARN(mLogger, "Error starting scan hang timer");
    return NS_OK;
  });
}

// The closure is the raw hub pointer given to InitWithFuncCallback below.
void nsRadioHub::CheckScanStateTimerCallback(nsITimer*, void* aClosure) {
  if (aClosure) static_cast<nsRadioHub*>(aClosure)->CheckScanState();
}

nsresult nsRadioHub::CheckScanStateTimer() {
  LOG4_DEBUG(mLogger, "Begin %s", "CheckScanStateTimer");
  if (mScanStateTimer) {
    // Cancelling first keeps a single check pending, however often a scan start or a check arms
    // the timer again.
    nsresult rv = mScanStateTimer->Cancel();
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mScanStateTimer->InitWithFuncCallback(CheckScanStateTimerCallback, this, kScanHangPeriodMs,
                                               nsITimer::TYPE_ONE_SHOT);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  LOG4_DEBUG(mLogger, "End %s", "CheckScanStateTimer");
  return NS_OK;
}

nsresult nsRadioHub::CheckScanState() {
  LOG4_DEBUG(mLogger, "Begin %s", "CheckScanState");
  // Only a scan may be stopped: in any other state "X" would cut into a
  // transfer, take another command's answer or restart a connection.
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  const int64_t silentMs = (vemto::clock::NowMicroseconds() - mLastScanDataTime) / 1000;
  if (mCurrentState == ST_START_SCAN && silentMs > kScanHangLimitMs) {
    LOG4_DEBUG(mLogger, "Scan hang too long without input %lld ms",
               static_cast<long long>(silentMs));
    nsAutoCString answer;
    nsresult rv = WriteSynchronousCmd("X\n"_ns, answer, kStopScanTimeoutUs, ""_ns);
    NS_ENSURE_SUCCESS(rv, rv);
    if (answer.Find("AOK"_ns) == kNotFound) {
      LOG4_WARN(mLogger, "Stop scan failed");
      rv = ResetSerialAndRetry();
      NS_ENSURE_SUCCESS(rv, rv);
      // This path leaves without arming the timer again.
      return NS_OK;
    }
    LOG4_DEBUG(mLogger, "Stop scan success");
    DispatchAsyncEvent(START_SM, nullptr);
  }
  // The timer is one-shot, so each check that gets here must arm the next one, even when the
  // engine was not scanning.
  nsresult rv = CheckScanStateTimer();
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "End %s", "CheckScanState");
  return NS_OK;
}
