// Runs a call on the main thread and waits for its result: the host's DOM
// may only be used there, while requests run on worker threads.
#ifndef HTTPENGINE_WEBDAV_MAINTHREADCALL_H
#define HTTPENGINE_WEBDAV_MAINTHREADCALL_H

#include <functional>

#include "nscore.h"

namespace vemto::httpengine {

// On the main thread the call runs at once; elsewhere it is dispatched
// synchronously and its result comes back once it has run.
nsresult CallOnMainThread(const std::function<nsresult()>& call);

}  // namespace vemto::httpengine

#endif
