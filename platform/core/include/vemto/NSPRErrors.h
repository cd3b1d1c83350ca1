// NSPR's error codes as statuses: the file errors that callers act on keep
// their meaning (missing, refused, full, exists, ...), spent descriptors are
// NS_ERROR_NOT_AVAILABLE (a passing shortage), the normal end of a
// directory listing is NS_OK, and every other code NS_ERROR_FAILURE.
#ifndef VEMTO_NSPRERRORS_H
#define VEMTO_NSPRERRORS_H

#include <prerror.h>

#include "nscore.h"

namespace vemto {

nsresult NSResultFromNSPRCode(PRErrorCode code);

}  // namespace vemto

#endif
