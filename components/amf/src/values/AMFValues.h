// Building blocks for code that fills first-generation values: a new AMF
// array bound into a value, and a new value appended to an array.
#ifndef AMF_VALUES_AMFVALUES_H
#define AMF_VALUES_AMFVALUES_H

#include "nsCOMPtr.h"
#include "nsIAMFAny.h"
#include "nsIAMFArray.h"

namespace vemto::amf {

// A new, empty nsAMFArray stored in aValue before it is filled.
nsresult NewBoundArray(nsIAMFAny* aValue, nsCOMPtr<nsIAMFArray>& aList);
// A new, empty nsAMFAny appended to aList (it fills in place).
nsresult AppendNewValue(nsIAMFArray* aList, nsCOMPtr<nsIAMFAny>& aElement);

}  // namespace vemto::amf

#endif
