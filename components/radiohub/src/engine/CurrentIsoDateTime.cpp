// The time stamps the hub keeps for its devices (last synchronisation,
// configuration, picture): ISO 8601 in UTC, read from the platform clock.
#include <prtime.h>

#include "hub/nsRadioHub.h"
#include "vemto/Clock.h"
#include "vemto/dateUtil.h"

nsresult nsRadioHub::GetCurrentIsoDateTime(nsACString& aOut) {
  PRExplodedTime now{};
  PR_ExplodeTime(vemto::clock::NowMicroseconds(), PR_GMTParameters, &now);
  // A date the clock gives is always one the formatter takes.
  aOut.Truncate();
  dateUtil::formatIsoDateTime(now, aOut, true);
  return NS_OK;
}
