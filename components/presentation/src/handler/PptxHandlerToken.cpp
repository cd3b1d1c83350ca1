/*
 * Connects an open package to the page in two directions. Closing or cancelling the token ends the
 * archive registration and takes the token out of the load group; the archive handler's stop
 * report is turned into a "load" or "error" event for the page's handler. SetArchive must come
 * before LockArchive or GetBaseURL is of use, and Close can be repeated without effect.
 */
#include "handler/PptxHandlerToken.h"

#include "nsIPptxHandler.h"
#include "nsIURI.h"
#include "nsThreadUtils.h"
#include "vemto/ClassInfo.h"
#include "vemto/nsTrsEventBase.h"

namespace {

// The token's class information has no class ID of its own.
constexpr nsCID kNoClassID = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// What the page's handler receives: "load" or "error", the token, the status.
class PptxHandlerEvent final : public nsTrsEventBase, public nsIClassInfo {
 public:
  NS_DECL_ISUPPORTS_INHERITED
  NS_FORWARD_NSICLASSINFO(Info()->)

  using nsTrsEventBase::nsTrsEventBase;

 private:
  ~PptxHandlerEvent() override = default;
  static nsIClassInfo* Info();
};

NS_IMPL_CLASSINFO(PptxHandlerEvent, "PptxHandlerEvent", 0, kNoClassID, nsITrsEvent)

nsIClassInfo* PptxHandlerEvent::Info() { return NS_CLASSINFO_NAME(PptxHandlerEvent)(); }

NS_IMPL_ADDREF_INHERITED(PptxHandlerEvent, nsTrsEventBase)
NS_IMPL_RELEASE_INHERITED(PptxHandlerEvent, nsTrsEventBase)

NS_IMETHODIMP PptxHandlerEvent::QueryInterface(const nsIID& aIID, void** aResult) {
  // Class information comes from a shared object, not from the event, so this interface has an
  // identity of its own. The reference is added by hand because the result is a raw pointer.
  if (aResult && aIID.Equals(NS_GET_IID(nsIClassInfo))) {
    nsIClassInfo* info = Info();
    info->AddRef();
    *aResult = info;
    return NS_OK;
  }
  return nsTrsEventBase::QueryInterface(aIID, aResult);
}

}  // namespace

NS_IMPL_CLASSINFO(PptxHandlerToken, "PptxHandlerToken", 0, kNoClassID, nsIPptxHandlerToken,
                  nsIRequest, nsIRequestObserver)
NS_IMPL_ISUPPORTS_CI(PptxHandlerToken, nsIPptxHandlerToken, nsIRequest, nsIRequestObserver)

PptxHandlerToken::~PptxHandlerToken() { Close(); }

NS_IMETHODIMP PptxHandlerToken::GetBaseURL(nsACString& aURL) {
  aURL = "pptx://"_ns + mKey + "/"_ns;
  return NS_OK;
}

NS_IMETHODIMP PptxHandlerToken::LockArchive(bool aLock, uint32_t aFlags) {
  // Without an archive there is no registration to lock: either SetArchive has not run yet or the
  // token is closed.
  if (!mArchive) return NS_ERROR_NOT_AVAILABLE;
  return mArchive->LockArchive(mKey, aLock, aFlags);
}

NS_IMETHODIMP PptxHandlerToken::Close() {
  // Fields are cleared first: leaving the group may drop the group's
  // reference, and a closing token must not close again.
  nsCOMPtr<nsIArchiveProtocolHandler> archive = std::move(mArchive);
  nsCOMPtr<nsILoadGroup> group = std::move(mLoadGroup);
  RefPtr<PptxHandlerToken> self = this;  // kept while it leaves the group
  if (archive) archive->Unregister(mKey);
  if (group) group->RemoveRequest(this, nullptr, NS_OK);
  return NS_OK;
}

NS_IMETHODIMP PptxHandlerToken::GetName(nsACString& aName) {
  aName.AssignLiteral("about:pptxHandler-request");
  return NS_OK;
}

NS_IMETHODIMP PptxHandlerToken::IsPending(bool* _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = true;
  return NS_OK;
}

NS_IMETHODIMP PptxHandlerToken::GetStatus(uint32_t* aStatus) {
  if (!aStatus) return NS_ERROR_NULL_POINTER;
  *aStatus = NS_OK;
  return NS_OK;
}

// Lets the load group end the registration when it cancels its requests. The status is not kept,
// and GetStatus goes on answering NS_OK.
NS_IMETHODIMP PptxHandlerToken::Cancel(uint32_t) { return Close(); }

NS_IMETHODIMP PptxHandlerToken::Suspend() { return NS_OK; }

NS_IMETHODIMP PptxHandlerToken::Resume() { return NS_OK; }

NS_IMETHODIMP PptxHandlerToken::GetLoadGroup(nsILoadGroup** aLoadGroup) {
  if (!aLoadGroup) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsILoadGroup>(mLoadGroup).forget(aLoadGroup);
  return NS_OK;
}

NS_IMETHODIMP PptxHandlerToken::SetLoadGroup(nsILoadGroup* aLoadGroup) {
  // Just stores the group for Close to leave; joining it is up to the caller.
  mLoadGroup = aLoadGroup;
  return NS_OK;
}

NS_IMETHODIMP PptxHandlerToken::GetLoadFlags(uint32_t* aFlags) {
  // A load group does not count background requests as active, so a token that stays for as long
  // as the package is open does not keep the page loading.
  if (!aFlags) return NS_ERROR_NULL_POINTER;
  *aFlags = nsIRequest::LOAD_BACKGROUND;
  return NS_OK;
}

NS_IMETHODIMP PptxHandlerToken::SetLoadFlags(uint32_t) { return NS_OK; }

NS_IMETHODIMP PptxHandlerToken::OnStartRequest(nsIRequest*, nsISupports*) { return NS_OK; }

NS_IMETHODIMP PptxHandlerToken::OnStopRequest(nsIRequest*, nsISupports*, uint32_t aStatus) {
  // Moved out so that the page hears once: a second report finds no handler and returns.
  nsCOMPtr<nsITrsEventHandler> handler = std::move(mHandler);
  if (!handler) return NS_OK;
  // A failure status such as NS_ERROR_FAILURE gives "error", NS_OK gives "load". The cast picks
  // one of the token's three interface bases, as the conversion to nsISupports would be ambiguous.
  nsCOMPtr<nsITrsEvent> event =
      new PptxHandlerEvent(NS_FAILED(aStatus) ? "error"_ns : "load"_ns,
                           static_cast<nsIPptxHandlerToken*>(this), aStatus);
  // Always later: the page's handler may close the token, which must not
  // happen inside the archive handler's report.
  NS_DispatchToMainThread(NS_NewRunnableFunction(
      "PptxHandlerToken::OnStopRequest", [handler, event] { handler->HandleEvent(event); }));
  return NS_OK;
}
