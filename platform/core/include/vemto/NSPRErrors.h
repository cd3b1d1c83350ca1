// NSPR's error codes and the system's errno values as statuses: the file
// errors that callers act on keep their meaning (missing, refused, full,
// exists, ...), spent descriptors are NS_ERROR_RESOURCES_SPENT (a passing
// shortage, vemto/FailureCodes.h), the normal end of a directory listing is NS_OK, and every
// other code NS_ERROR_FAILURE.
#ifndef VEMTO_NSPRERRORS_H
#define VEMTO_NSPRERRORS_H

#include <prerror.h>

#include "nscore.h"

namespace vemto {

nsresult NSResultFromNSPRCode(PRErrorCode code);

// 0 is NS_OK.
nsresult NSResultFromErrno(int err);

}  // namespace vemto

#endif
