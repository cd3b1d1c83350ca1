// The file storage answers its platform failures in one vocabulary: the
// calling thread's current NSPR error as a status.
#ifndef IO_FILE_NSPRERRORTORESULT_H
#define IO_FILE_NSPRERRORTORESULT_H

#include "nscore.h"

namespace vemto::webserver {

// The file errors that callers act on keep their meaning (missing, refused,
// full, exists, ...); the normal end of a directory listing is NS_OK, and
// every other code NS_ERROR_FAILURE.
nsresult NSPRErrorToResult();

// The same, for an NSPR call that has just failed: never NS_OK.
nsresult NSPRFailureToResult();

}  // namespace vemto::webserver

#endif
