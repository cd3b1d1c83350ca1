// The HTTP status that a method provider's failure stands for.
#ifndef HTTPENGINE_DISPATCH_STATUSMAPPING_H
#define HTTPENGINE_DISPATCH_STATUSMAPPING_H

#include <cstdint>

#include "nsError.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsString.h"
#include "nscore.h"

namespace vemto::httpengine {

// 0 for success and for a failure with no status of its own, which the
// request loop answers with 500 and a close.
uint16_t StatusOfProviderResult(nsresult result);
// The same for a request of `method`, where the method changes the answer.
uint16_t StatusOfProviderResult(nsresult result, const nsACString& method);

// The answer to a request whose storage could not read what it asks for (a
// folder's children): 403 for a refusal, 503 with Retry-After for spent
// descriptors (NS_ERROR_RESOURCES_SPENT), set on the response;
// any other failure is handed back as it is (500).
nsresult AnswerUnreadable(nsIHttpdMethodProviderData* data, nsresult why);

}  // namespace vemto::httpengine

#endif
