// The load group: the requests of one page's load.
#include <algorithm>
#include <mutex>
#include <vector>

#include "nsArrayEnumerator.h"
#include "nsCOMPtr.h"
#include "nsILoadGroup.h"
#include "nsIRequestObserver.h"
#include "nsString.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/LockedField.h"
#include "vemto/ModuleFactories.h"

namespace vemto::net {

// Keeps the list of running requests and tells one observer when a request joins or leaves. mLock
// guards all the fields below it. Requests and the observer are called with the lock released,
// because they may call back into the group and std::mutex cannot be locked twice by one thread.
class LoadGroup final : public nsILoadGroup {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIREQUEST
  NS_DECL_NSILOADGROUP

 private:
  ~LoadGroup() = default;

  // The copy holds a strong reference to each request, so callers can walk it without the lock
  // even while requests remove themselves from the group.
  std::vector<nsCOMPtr<nsIRequest>> Snapshot() {
    std::lock_guard lock(mLock);
    return mRequests;
  }

  std::mutex mLock;
  std::vector<nsCOMPtr<nsIRequest>> mRequests;
  nsCOMPtr<nsIRequestObserver> mObserver;
  nsCOMPtr<nsIRequest> mDefaultRequest;
  nsCOMPtr<nsILoadGroup> mParent;
  uint32_t mLoadFlags = 0;
  // A failure code only while Cancel is at work; AddRequest uses it as its gate.
  nsresult mStatus = NS_OK;
};

NS_IMPL_ISUPPORTS(LoadGroup, nsILoadGroup, nsIRequest)

NS_IMETHODIMP LoadGroup::GetName(nsACString& aName) {
  // The default request names the group. The pointer is copied under the lock and GetName called
  // after it, so that a request's code never runs inside the lock.
  nsCOMPtr<nsIRequest> request;
  {
    std::lock_guard lock(mLock);
    request = mDefaultRequest;
  }
  if (request) return request->GetName(aName);
  aName.Truncate();
  return NS_OK;
}

NS_IMETHODIMP LoadGroup::IsPending(bool* _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  // Counts background requests too, so a group can be pending while GetActiveCount answers 0.
  std::lock_guard lock(mLock);
  *_retval = !mRequests.empty();
  return NS_OK;
}

NS_IMETHODIMP LoadGroup::GetStatus(uint32_t* aStatus) {
  if (!aStatus) return NS_ERROR_NULL_POINTER;
  std::lock_guard lock(mLock);
  *aStatus = mStatus;
  return NS_OK;
}

// Each request is cancelled outside the lock: cancelling may remove it from
// the group at once.
NS_IMETHODIMP LoadGroup::Cancel(uint32_t aStatus) {
  // A success code would not close the gate in AddRequest, which tests for failure.
  if (NS_SUCCEEDED(aStatus)) return NS_ERROR_INVALID_ARG;
  {
    std::lock_guard lock(mLock);
    // Set before the snapshot is taken: a request is then either already in the list and gets
    // cancelled, or is turned away by AddRequest. In the reverse order one could slip in between
    // and keep running.
    mStatus = aStatus;
  }
  for (const nsCOMPtr<nsIRequest>& request : Snapshot()) request->Cancel(aStatus);
  std::lock_guard lock(mLock);
  // Opens the group again, so it can be used for another load after the cancellation.
  mStatus = NS_OK;
  return NS_OK;
}

// Reaches the requests present at this moment; one added later is not suspended by the group.
// Results of the single calls are ignored, so one failure does not stop the rest.
NS_IMETHODIMP LoadGroup::Suspend() {
  for (const nsCOMPtr<nsIRequest>& request : Snapshot()) request->Suspend();
  return NS_OK;
}

NS_IMETHODIMP LoadGroup::Resume() {
  for (const nsCOMPtr<nsIRequest>& request : Snapshot()) request->Resume();
  return NS_OK;
}

NS_IMETHODIMP LoadGroup::GetLoadGroup(nsILoadGroup** aLoadGroup) {
  return GetLocked(mLock, mParent, aLoadGroup);
}

NS_IMETHODIMP LoadGroup::SetLoadGroup(nsILoadGroup* aLoadGroup) {
  return SetLocked(mLock, mParent, aLoadGroup);
}

NS_IMETHODIMP LoadGroup::GetLoadFlags(uint32_t* aFlags) {
  return GetLocked(mLock, mLoadFlags, aFlags);
}

NS_IMETHODIMP LoadGroup::SetLoadFlags(uint32_t aFlags) {
  return SetLocked(mLock, mLoadFlags, aFlags);
}

NS_IMETHODIMP LoadGroup::GetGroupObserver(nsIRequestObserver** aObserver) {
  return GetLocked(mLock, mObserver, aObserver);
}

NS_IMETHODIMP LoadGroup::SetGroupObserver(nsIRequestObserver* aObserver) {
  return SetLocked(mLock, mObserver, aObserver);
}

NS_IMETHODIMP LoadGroup::GetDefaultLoadRequest(nsIRequest** aRequest) {
  return GetLocked(mLock, mDefaultRequest, aRequest);
}

NS_IMETHODIMP LoadGroup::SetDefaultLoadRequest(nsIRequest* aRequest) {
  return SetLocked(mLock, mDefaultRequest, aRequest);
}

NS_IMETHODIMP LoadGroup::AddRequest(nsIRequest* aRequest, nsISupports* aContext) {
  if (!aRequest) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIRequestObserver> observer;
  {
    std::lock_guard lock(mLock);
    // A group being cancelled takes no new requests.
    if (NS_FAILED(mStatus)) return mStatus;
    // Adding a request twice is harmless: it stays in the list once and the observer gets no
    // second OnStartRequest.
    if (std::find(mRequests.begin(), mRequests.end(), aRequest) != mRequests.end()) return NS_OK;
    mRequests.emplace_back(aRequest);
    observer = mObserver;
  }
  // The request is already listed when the observer hears of it, so the observer may query the
  // group or even remove the request from inside this call.
  if (observer) observer->OnStartRequest(aRequest, aContext);
  return NS_OK;
}

NS_IMETHODIMP LoadGroup::RemoveRequest(nsIRequest* aRequest, nsISupports* aContext,
                                       uint32_t aStatus) {
  if (!aRequest) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIRequest> removed;  // released after the lock is let go
  nsCOMPtr<nsIRequestObserver> observer;
  {
    std::lock_guard lock(mLock);
    auto it = std::find(mRequests.begin(), mRequests.end(), aRequest);
    // A request that is not in the group, or was removed before, fails without a notification.
    // Each addition is thus matched by at most one OnStopRequest.
    if (it == mRequests.end()) return NS_ERROR_FAILURE;
    // Takes over the group's reference, which may be the last one, and so keeps the request alive
    // through OnStopRequest below.
    removed = std::move(*it);
    mRequests.erase(it);
    observer = mObserver;
  }
  if (observer) observer->OnStopRequest(aRequest, aContext, aStatus);
  return NS_OK;
}

NS_IMETHODIMP LoadGroup::GetRequests(nsISimpleEnumerator** aRequests) {
  if (!aRequests) return NS_ERROR_NULL_POINTER;
  std::vector<nsCOMPtr<nsISupports>> items;
  // The enumerator gets its own list, so later additions and removals do not disturb a caller that
  // is still iterating.
  for (const nsCOMPtr<nsIRequest>& request : Snapshot()) items.emplace_back(request);
  *aRequests = NS_NewArrayEnumerator(std::move(items)).take();
  return NS_OK;
}

NS_IMETHODIMP LoadGroup::GetActiveCount(uint32_t* aCount) {
  if (!aCount) return NS_ERROR_NULL_POINTER;
  uint32_t count = 0;
  for (const nsCOMPtr<nsIRequest>& request : Snapshot()) {
    // Starts at 0 so that a request whose GetLoadFlags fails without writing counts as active.
    // With three requests, one of them LOAD_BACKGROUND, the answer is 2, while GetRequests lists
    // all three.
    uint32_t flags = 0;
    request->GetLoadFlags(&flags);
    if (!(flags & nsIRequest::LOAD_BACKGROUND)) ++count;
  }
  *aCount = count;
  return NS_OK;
}

namespace {

constexpr nsCID kLoadGroupCID = NS_LOADGROUP_CID;

}  // namespace

VEMTO_BUILTIN_CLASS(kLoadGroupCID, NS_LOADGROUP_CONTRACTID, vemto::MakeEachTime<LoadGroup>);

}  // namespace vemto::net
