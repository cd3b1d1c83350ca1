/*
 * Serves one member of a package as a channel: the URI's host selects the package in the handler
 * and its path selects the member. StartDelivery holds the delivery back while the package is
 * loading and otherwise passes straight to the base class. OpenContent needs the finished reader
 * and fails if there is none yet.
 */
#include "archive/ArchiveChannel.h"

#include "archive/ArchiveMembers.h"
#include "nsString.h"
#include "nsThreadUtils.h"

namespace vemto::archive {

NS_IMPL_ISUPPORTS(ArchiveChannel, nsIArchiveChannel, nsIChannel, nsIRequest)

std::shared_ptr<ArchivePackage> ArchiveChannel::Package() {
  nsCOMPtr<nsIURI> uri = URI();
  nsAutoCString key;
  if (!uri || NS_FAILED(uri->GetHost(key))) return nullptr;
  return mHandler->Find(std::string(key.get(), key.Length()));
}

nsresult ArchiveChannel::OpenContent(nsIInputStream** aStream) {
  const std::optional<std::string> path = MemberPathOf(URI());
  if (!path) return NS_ERROR_MALFORMED_URI;
  std::shared_ptr<ArchivePackage> package = Package();
  if (!package) return NS_ERROR_FILE_NOT_FOUND;
  nsCOMPtr<nsIZipReader> reader = package->Reader();
  // A blocking open cannot wait for bytes still on their way.
  if (!reader) return NS_FAILED(package->Failure()) ? package->Failure() : NS_ERROR_NOT_INITIALIZED;
  const std::optional<std::string> member =
      FindMember(reader, *path, package->isWidget, package->Locales());
  if (!member) return NS_ERROR_FILE_NOT_FOUND;
  nsCOMPtr<nsIZipEntry> entry;
  const nsDependentCSubstring name(member->data(), nsACString::size_type(member->size()));
  // The length is only a hint for the listener: if the entry or its size cannot be read, the
  // stream is still opened.
  if (NS_SUCCEEDED(reader->GetEntry(name, getter_AddRefs(entry)))) {
    uint32_t size = 0;
    if (NS_SUCCEEDED(entry->GetRealSize(&size))) SetContentLength(size);
  }
  return reader->GetInputStream(name, aStream);
}

nsresult ArchiveChannel::StartDelivery(nsIStreamListener* aListener, nsISupports* aContext,
                                       std::function<void(nsresult)> aLeaveGroup) {
  // The package may finish between the state check and WhenDone; WhenDone then calls back at once,
  // so the delivery is not lost.
  std::shared_ptr<ArchivePackage> package = Package();
  if (!package || package->GetState() != ArchivePackage::State::Loading)
    return ChannelBase::StartDelivery(aListener, aContext, std::move(aLeaveGroup));
  // Delivery starts from the main thread once the package is done; its
  // failure then reaches the listener as the stop status.
  RefPtr<ArchiveChannel> self = this;
  nsCOMPtr<nsIStreamListener> listener = aListener;
  nsCOMPtr<nsISupports> context = aContext;
  package->WhenDone([self, listener, context, aLeaveGroup](nsresult) {
    NS_DispatchToMainThread(NS_NewRunnableFunction("ArchiveChannel::StartDelivery", [=] {
      // The caller has long had its NS_OK, so a failure to start can only be reported through
      // aLeaveGroup.
      if (NS_FAILED(self->ChannelBase::StartDelivery(listener, context, aLeaveGroup)))
        aLeaveGroup(NS_ERROR_FAILURE);
    }));
  });
  return NS_OK;
}

NS_IMETHODIMP ArchiveChannel::SetURI(nsIURI* aURI) {
  if (!aURI) return NS_ERROR_NULL_POINTER;
  // The URI must not change under a running request, and the content type is guessed anew because
  // it belonged to the old URI.
  bool pending = false;
  IsPending(&pending);
  if (pending) return NS_ERROR_IN_PROGRESS;
  SetURIField(aURI);
  nsAutoCString type;
  vemto::net::GuessContentType(aURI, type);
  SetContentTypeField(type);
  return NS_OK;
}

}  // namespace vemto::archive
