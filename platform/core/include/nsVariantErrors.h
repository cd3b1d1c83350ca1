// Failure codes of variant conversions. They belong to the component model's
// own module (0x46), like the other codes in nsError.h; the guards let
// nsError.h take them over later without a clash.
#ifndef VEMTO_NSVARIANTERRORS_H
#define VEMTO_NSVARIANTERRORS_H

#include "nsError.h"

// The stored value has no form of the requested type (text that is not a
// number, an interface read as a number, ...).
#ifndef NS_ERROR_CANNOT_CONVERT_DATA
#define NS_ERROR_CANNOT_CONVERT_DATA NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_XPCOM, 1)
#endif
// A setter was called on a variant that was made read-only.
#ifndef NS_ERROR_OBJECT_IS_IMMUTABLE
#define NS_ERROR_OBJECT_IS_IMMUTABLE NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_XPCOM, 2)
#endif
// A number does not fit the requested type.
#ifndef NS_ERROR_LOSS_OF_SIGNIFICANT_DATA
#define NS_ERROR_LOSS_OF_SIGNIFICANT_DATA NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_XPCOM, 3)
#endif

static_assert(NS_ERROR_CANNOT_CONVERT_DATA == 0x80460001u);
static_assert(NS_ERROR_OBJECT_IS_IMMUTABLE == 0x80460002u);
static_assert(NS_ERROR_LOSS_OF_SIGNIFICANT_DATA == 0x80460003u);

#endif
