/*
 * Judges a changing request in order: the lock provider takes the "If" header, then the entry at
 * the request path is looked up, and an existing one goes to DealConditionalHeaders with its tag
 * and time. Callers must check the result before aGoOn, which is still true when a lookup fails; a
 * refusal normally returns success with aGoOn false.
 */
#include "webdav/ChangeConditions.h"

#include "Log4Sequence.h"
#include "files/ConditionalHeaders.h"
#include "nsIFile.h"
#include "nsIWebserverFileIOEntry.h"
#include "prtime.h"

namespace vemto::httpengine {

namespace {

nsresult Refused(const nsIHttpdMethodProviderData* aData, bool& aGoOn) {
  aGoOn = false;
  return aData->mResponse->SetStatus(412);
}

}  // namespace

nsresult JudgeChangeConditions(nsIHttpdMethodProviderData* aData, nsIWebserverIOManager* aStorage,
                               nsIHttpdLockProvider* aLocks, bool& aGoOn) {
  NS_ENSURE_TRUE(aData && aStorage && aLocks, NS_ERROR_NOT_INITIALIZED);
  aGoOn = true;
  bool holds = false;
  nsresult rv = aLocks->IfHeaderHolds(aData, &holds);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!holds) return Refused(aData, aGoOn);

  nsAutoString path;
  rv = aData->mHeader->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWebserverIOEntry> entry;
  rv = aStorage->GetEntry(path, aData->mUserContext, aData->mTransaction, 0, getter_AddRefs(entry));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(entry, NS_ERROR_UNEXPECTED);
  bool exists = false;
  rv = entry->GetExists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) {
    nsAutoCString ifMatch;
    rv = aData->mHeader->GetHeader("if-match"_ns, ifMatch);
    NS_ENSURE_SUCCESS(rv, rv);
    // Any If-Match fails here, "*" included.
    return ifMatch.IsEmpty() ? NS_OK : Refused(aData, aGoOn);
  }
  // A collection has no entity tag: only "*" matches it.
  nsAutoCString tag;
  if (NS_FAILED(entry->GetETag(tag))) tag.Truncate();
  int64_t milliseconds = 0;
  const bool timeKnown = NS_SUCCEEDED(entry->GetLastModifiedTime(&milliseconds));
  // Cut to whole seconds, as HTTP dates have no fractions, then given in microseconds: 1500 ms
  // becomes 1000000.
  const int64_t lastModified = timeKnown ? (milliseconds / 1000) * PR_USEC_PER_SEC : 0;
  return DealConditionalHeaders(aData, tag, timeKnown, lastModified, aGoOn);
}

}  // namespace vemto::httpengine
