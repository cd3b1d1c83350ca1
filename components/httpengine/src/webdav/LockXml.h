// The XML of LOCK and UNLOCK: the lock a "lockinfo" body asks for, whether
// a "transactioninfo" body asks for a commit, and the lock-discovery answer.
// The parsers read the whole body on the calling thread first; each runs
// its DOM work on the main thread and may be called from any thread.
#ifndef HTTPENGINE_WEBDAV_LOCKXML_H
#define HTTPENGINE_WEBDAV_LOCKXML_H

#include <cstdint>

#include "nsIInputStream.h"
#include "nsString.h"
#include "webdav/nsHttpdLockToken.h"

class nsIHttpdLockToken;

namespace vemto::httpengine {

struct LockRequest {
  LockScope scope = LockScope::Exclusive;
  bool transactional = false;
  bool committable = true;
};

// A "lockinfo" body: its scope (required), type (write when missing) and a
// non-empty owner, text or "href". NS_ERROR_FAILURE for a body that is not
// well formed, has another root, an element outside "DAV:", no scope or no
// owner; NS_ERROR_NOT_IMPLEMENTED for a scope, type or owner form not known.
nsresult ParseLockInfo(nsIInputStream* body, LockRequest& request, nsAString& owner);

// A "transactioninfo" body: commit is true when one of its
// "transactionstatus" elements holds "commit". NS_ERROR_FAILURE for a body
// that is not well formed or has another root.
nsresult ParseTransactionInfo(nsIInputStream* body, bool& commit);

// The answer to a LOCK: a "prop" document holding the lock's discovery, as
// bytes and their count.
nsresult SerializeLockDiscovery(nsIHttpdLockToken* lock, nsIInputStream** stream, uint32_t* length);

}  // namespace vemto::httpengine

#endif
