// A channel that reads one member of a registered package. Opened before
// the package's bytes are all there, it waits for them.
#ifndef VEMTO_SERVICES_ARCHIVECHANNEL_H
#define VEMTO_SERVICES_ARCHIVECHANNEL_H

#include "archive/ArchiveProtocolHandler.h"
#include "nsIArchiveChannel.h"
#include "vemto/ChannelBase.h"

namespace vemto::archive {

class ArchiveChannel final : public vemto::net::ChannelBase<nsIArchiveChannel> {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIARCHIVECHANNEL

  ArchiveChannel(ArchiveProtocolHandler* aHandler, nsIURI* aURI, nsISupports* aLoadInfo)
      : ChannelBase(aURI, aLoadInfo), mHandler(aHandler) {}

 private:
  ~ArchiveChannel() override = default;

  nsresult OpenContent(nsIInputStream** aStream) override;
  nsresult StartDelivery(nsIStreamListener* aListener, nsISupports* aContext,
                         std::function<void(nsresult)> aLeaveGroup) override;
  std::shared_ptr<ArchivePackage> Package();

  const RefPtr<ArchiveProtocolHandler> mHandler;
};

}  // namespace vemto::archive

#endif
