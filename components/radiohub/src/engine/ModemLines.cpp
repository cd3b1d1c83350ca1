// The serial listener's modem-status callbacks: only CTS is looked at.
#include "Log4Sequence.h"
#include "hub/nsRadioHub.h"

NS_IMETHODIMP nsRadioHub::OnCTSChanged(bool) {
  // The level the adapter reads now, not the one the change reported.
  bool level = false;
  nsresult rv = mSerialAdapter ? mSerialAdapter->GetCTS(&level) : NS_ERROR_NOT_INITIALIZED;
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "%s CTS level is : %d", "OnCTSChanged", int(level));
  return NS_OK;
}

#define HUB_UNUSED_MODEM_LINE(name)         \
  NS_IMETHODIMP nsRadioHub::name(bool) {    \
    LOG4_DEBUG(mLogger, "Begin %s", #name); \
    LOG4_DEBUG(mLogger, "End %s", #name);   \
    return NS_ERROR_NOT_IMPLEMENTED;        \
  }

HUB_UNUSED_MODEM_LINE(OnDSRChanged)
HUB_UNUSED_MODEM_LINE(OnRINGChanged)
HUB_UNUSED_MODEM_LINE(OnDCDChanged)
