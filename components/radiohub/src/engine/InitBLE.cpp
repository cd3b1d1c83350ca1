// The module's whole bring-up at start: adapter opened, module reset to its
// factory settings and power-cycled twice, configured, and the link
// reopened at the stored speed with flow control, in asynchronous mode.
#include <functional>

#include "Log4Sequence.h"
#include "hub/nsRadioHub.h"

nsresult nsRadioHub::InitBLE() {
  LOG4_DEBUG(mLogger, "Begin %s", "InitBLE");
  // The private service needs the player's serial number: without a usable
  // one no attempt could ever succeed, so nothing is sent or reset.
  nsAutoCString psn;
  nsresult rv = PrivateServicePsn(psn, false);
  if (NS_FAILED(rv)) return rv;

  struct Step {
    std::function<nsresult()> run;
    const char* error;
  };
  const Step steps[] = {
      {[this] { return InitAdapter(true, 0, 115200); }, "Error processing InitAdapter"},
      {[this] { return Rn4020HwFactoryReset(); }, "Error in Rn4020HwFactoryReset"},
      {[this] { return ResetBLE(true, 0, 115200, true); }, "Error processing ResetBLE"},
      {[this] { return SetSRFromFlowControlOff(); }, "Error processing SetSRFromFlowControlOff"},
      {[this] { return ResetBLE(true, 1, 115200, true); }, "Error processing ResetBLE"},
      {[this] { return ConfigureBLEModule(); }, "Error processing Init of RN4020"},
      {[this] { return InitAdapter(false, 1, 230400); }, "Error processing InitAdapter"}};
  for (const Step& step : steps) {
    rv = step.run();
    if (NS_FAILED(rv)) {
      LOG4_ERROR(mLogger, "%s", step.error);
      return rv;
    }
  }
  LOG4_DEBUG(mLogger, "End %s", "InitBLE");
  return NS_OK;
}
