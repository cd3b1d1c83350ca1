// The module answered "ERR": give a connected device time, else reboot the
// module in software and watch for its prompt.
#include "Log4Sequence.h"
#include "hub/nsRadioHub.h"

namespace {

constexpr char kRebootCommand[] = "R,1\n";
constexpr uint32_t kErrorWhileConnectedMs = 5500;
constexpr uint32_t kPromptWaitMs = 2000;

}  // namespace

// Starts the wait for the module's prompt. Without mWaitingCmd, ClassifyModuleLine would not
// report a CMD line as Prompt; when the prompt comes during a reboot, HandleModuleLine clears the
// flag and cancels this two-second timer.
nsresult nsRadioHub::EnsureReturnCMD() {
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  mWaitingCmd = true;
  nsresult rv = ArmResponseTimer(kPromptWaitMs);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult nsRadioHub::OnErrorReceived() {
  LOG4_DEBUG(mLogger, "Begin %s", "OnErrorReceived");
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  FlushInputStream();
  // Drops the half-collected line together with the flushed input, so its start cannot be joined
  // to the module's next output.
  mSerialLine.Truncate();
  if (mCurrentState == ST_CONNECTED) {
    LOG4_DEBUG(mLogger, "Received Error during ST_CONNECTED");
    mConnectionAlive = false;
    NotifyAsyncResponse();
    nsresult rv = ArmResponseTimer(kErrorWhileConnectedMs);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    NotifyAsyncResponse();
    // Set ahead of the write: a further ERR then makes HandleModuleLine call ResetSerialAndRetry
    // instead of sending another software reboot.
    mModuleRebooting = true;
    uint32_t written = 0;
    // Leaves out the terminating null, so four bytes are sent.
    const uint32_t length = sizeof kRebootCommand - 1;
    nsresult rv = mSerialOutput ? mSerialOutput->Write(kRebootCommand, length, &written)
                                : NS_ERROR_NOT_INITIALIZED;
    LOG4_WARN(mLogger, "Rebooting writecount %d", int(written));
    if (NS_FAILED(rv) || written == 0) {
      LOG4_ERROR(mLogger, "Serial wrote %d rv = %u", int(written), static_cast<uint32_t>(rv));
      ResetSerialAndRetry();
      return NS_OK;
    }
    EnsureReturnCMD();
  }
  LOG4_DEBUG(mLogger, "End %s", "OnErrorReceived");
  return NS_OK;
}
