// Stands in for the module's bring-up until the engine's own is built: no
// module answers, so start-up records the serial link as failed.
#include "Log4Sequence.h"
#include "hub/nsRadioHub.h"

nsresult nsRadioHub::InitBLE() {
  LOG4_ERROR(mLogger, "Bluetooth module bring-up is not available in this build");
  return NS_ERROR_NOT_IMPLEMENTED;
}
