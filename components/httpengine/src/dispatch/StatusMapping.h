// The HTTP status that a method provider's failure stands for.
#ifndef HTTPENGINE_DISPATCH_STATUSMAPPING_H
#define HTTPENGINE_DISPATCH_STATUSMAPPING_H

#include <cstdint>

#include "nsError.h"
#include "nsString.h"
#include "nscore.h"

namespace vemto::httpengine {

// 0 for success and for a failure with no status of its own, which the
// request loop answers with 500 and a close.
uint16_t StatusOfProviderResult(nsresult result);
// The same for a request of `method`, where the method changes the answer.
uint16_t StatusOfProviderResult(nsresult result, const nsACString& method);

}  // namespace vemto::httpengine

#endif
