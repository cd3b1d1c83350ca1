// One translation of operating-system failures into status codes, shared by
// the file object and the file streams so that both report the same codes.
#ifndef VEMTO_ERRNOTONSRESULT_H
#define VEMTO_ERRNOTONSRESULT_H

#include "nscore.h"
#include "vemto/NSPRErrors.h"

namespace vemto::core {

// An errno value as a status; 0 is NS_OK.
using vemto::NSResultFromErrno;

// The calling thread's last NSPR failure (through its OS error when there is
// one, so that both paths agree).
nsresult NSResultFromNSPRError();

}  // namespace vemto::core

#endif
