// The networking-side helper header. The stream constructors live in
// nsStreamUtils.h and the file constructors in nsLocalFile.h; code written
// against this header finds them here too.
#ifndef VEMTO_NSNETUTIL_H
#define VEMTO_NSNETUTIL_H

#include "nsLocalFile.h"
#include "nsStreamUtils.h"

#endif
