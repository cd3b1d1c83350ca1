// The forwarded answer's body as the response's body stream: each read
// drives the outgoing transfer on the reading (worker) thread.
#ifndef HTTPENGINE_PROXY_NSHTTPDPROXYBODYSTREAM_H
#define HTTPENGINE_PROXY_NSHTTPDPROXYBODYSTREAM_H

#include <memory>

#include "nsIInputStream.h"
#include "proxy/ProxyCallShare.h"
#include "proxy/ProxyChannel.h"

class nsHttpdProxyBodyStream final : public nsIInputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM

  nsHttpdProxyBodyStream(std::unique_ptr<vemto::httpengine::ProxyChannel> channel,
                         std::unique_ptr<vemto::httpengine::ProxyCallShare::Slot> slot)
      : mChannel(std::move(channel)), mSlot(std::move(slot)) {}

 private:
  ~nsHttpdProxyBodyStream() = default;

  // Null once closed: the transfer and its connection end with it.
  std::unique_ptr<vemto::httpengine::ProxyChannel> mChannel;
  // The call's place among the proxy calls in flight, given up with it.
  std::unique_ptr<vemto::httpengine::ProxyCallShare::Slot> mSlot;
};

#endif
