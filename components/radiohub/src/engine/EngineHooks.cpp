// What the engine does when the module link must be recovered (a power
// cycle under the prompt supervision) and when nothing recovers it any more
// (the player is restarted).
#include "Log4Sequence.h"
#include "hub/nsRadioHub.h"
#include "nsISystemRestart.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"

namespace {

constexpr nsCID kSystemRestartCID = NS_SYSTEMRESTART_CID;
constexpr uint32_t kResetBaudRate = 230400;
constexpr uint32_t kFlowControlOn = 1;

}  // namespace

nsresult nsRadioHub::ResetSerialAndRetry() {
  LOG4_DEBUG(mLogger, "Begin %s", "ResetSerialAndRetry");
  ++mResetSerialAndRetryCalls;
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  mMldpMode = false;
  ++mHardwareRebootCount;
  mModuleRebooting = true;
  nsresult rv = ResetBLE(false, kFlowControlOn, kResetBaudRate, false);
  NS_ENSURE_SUCCESS(rv, rv);
  EnsureReturnCMD();
  LOG4_DEBUG(mLogger, "End %s", "ResetSerialAndRetry");
  return NS_OK;
}

nsresult nsRadioHub::AbortProcess() {
  LOG4_DEBUG(mLogger, "Begin %s", "AbortProcess");
  ++mAbortProcessCalls;
  DumpDebugInfo();
  nsresult rv = NS_OK;
  nsCOMPtr<nsISystemRestart> restart = do_GetService(kSystemRestartCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(restart, NS_ERROR_FAILURE);
  // The restart runs on the main thread; this thread waits for it (on the
  // main thread itself the call runs at once).
  nsCOMPtr<nsIRunnable> call =
      NS_NewRunnableFunction("nsRadioHub::AbortProcess", [restart] { restart->Restart(); });
  rv = NS_DispatchToMainThread(call, NS_DISPATCH_SYNC);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "End %s", "AbortProcess");
  return NS_OK;
}

nsresult nsRadioHub::ResetAfterFailedStep(const char* aError) {
  LOG4_ERROR(mLogger, "%s", aError);
  nsresult rv = ResetSerialAndRetry();
  NS_ENSURE_SUCCESS(rv, rv);
  return kActionEndedEarly;
}
