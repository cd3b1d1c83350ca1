// The preconditions of a request that changes something: its "If" text
// (entity tags and lock tokens, judged by the lock provider) and If-Match,
// If-None-Match and If-Unmodified-Since against what the request path
// names. Every method that changes the storage or the lock table judges
// them here, once it holds its paths (ChangeHold) and before it changes
// anything, so no other change lands between the judgement and its own:
// two clients that both send the tag they read cannot both win. The
// request loop's earlier look at the "If" text only refuses early; it is
// never the judgement a change goes ahead on.
#ifndef HTTPENGINE_WEBDAV_CHANGECONDITIONS_H
#define HTTPENGINE_WEBDAV_CHANGECONDITIONS_H

#include "nsIHttpdLockProvider.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIWebserverIOEntry.h"
#include "nsIWebserverIOManager.h"
#include "nsString.h"
#include "webdav/ChangeHold.h"
#include "webdav/StorageNativePath.h"

namespace vemto::httpengine {

// Judges the request's preconditions as they stand now. False: the answer
// is 412 and `goOn` false; the caller then changes nothing. A resource the
// request path does not name fails If-Match only (there is nothing to
// match; If-Unmodified-Since has no date to compare with, and
// If-None-Match holds).
nsresult JudgeChangeConditions(nsIHttpdMethodProviderData* data, nsIWebserverIOManager* storage,
                               nsIHttpdLockProvider* locks, bool& goOn);

// `path` as a change holds it, as the request's user reaches it outside any
// transaction (StorageNativePath.h).
inline HeldPath HeldPathOf(nsIWebserverIOManager* storage, const nsIHttpdMethodProviderData* data,
                           const nsAString& path) {
  return HeldPathOf(storage, path, data->mUserContext);
}

}  // namespace vemto::httpengine

#endif
