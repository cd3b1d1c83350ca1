// The adapter an object keeps for its life (digital-TV receiver, capture
// input): the first of its kind when the object is made, with a line for
// each reason there is none.
#ifndef DEVICESETTINGS_COMMON_FIRSTADAPTER_H
#define DEVICESETTINGS_COMMON_FIRSTADAPTER_H

#include "nsCOMPtr.h"
#include "nsID.h"
#include "nsILog4Logger.h"

namespace vemto::devicesettings {

struct FirstAdapterTexts {
  const char* noneFound;    // DEBUG, an empty list
  const char* queryFailed;  // ERROR, element 0 could not be had
};

// The first adapter answering `aIID`, or null.
nsCOMPtr<nsISupports> FindFirstAdapter(const nsIID& aIID, nsILog4Logger* aLogger,
                                       const FirstAdapterTexts& aTexts);

}  // namespace vemto::devicesettings

#endif
