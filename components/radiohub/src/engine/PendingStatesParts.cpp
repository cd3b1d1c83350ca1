// Stand-ins for operations the module bring-up work provides; they go when
// the real ones land. ResetBLE only records that the link was reset.
#include "Log4Sequence.h"
#include "hub/nsRadioHub.h"

nsresult nsRadioHub::ResetBLE(bool, uint32_t, uint32_t, bool) {
  LOG4_DEBUG(mLogger, "Begin %s", "ResetBLE");
  LOG4_DEBUG(mLogger, "End %s", "ResetBLE");
  return NS_OK;
}
