// The outgoing request of the forwarding proxy. The host gives no HTTP
// channel to components, so this stand-in runs the transfer with libcurl on
// the calling thread: opening it runs the transfer until the target's head
// is in, and each body read drives it further. Only ProxyChannel.cpp knows
// libcurl; a host channel would replace that one file.
#ifndef HTTPENGINE_PROXY_PROXYCHANNEL_H
#define HTTPENGINE_PROXY_PROXYCHANNEL_H

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nscore.h"

namespace vemto::httpengine {

struct ProxyRequest {
  std::string url;  // http or https
  std::string method;
  // Sent only when the target asks for credentials (Basic or Digest).
  std::string userName;
  std::string password;
  std::vector<std::string> headers;  // "Name: value"
  bool hasBody = false;
  std::string body;
  // Seconds without progress after which the transfer is given up.
  uint32_t timeoutSeconds = 30;
  // Seconds from the start within which the final answer's head must be in,
  // and within which the whole answer must be: a target that trickles keeps
  // the transfer no longer, however steadily it sends.
  uint32_t headSeconds = 30;
  uint32_t wholeSeconds = 300;
  // Asked between waits (a few times a second at most): true once nobody
  // waits for the answer any more (the caller went, or the server closed its
  // connection to stop); the transfer then ends. May be empty.
  std::function<bool()> callerGone;
  // Asked before every connection, redirects included: the host part of the
  // URL being fetched and the address about to be connected to.
  std::function<bool(std::string_view host, const sockaddr* address)> mayConnect;
  // Asked once each connection is made (or taken again), before the
  // request goes out on it: the host part of the URL and the connected
  // socket's local and peer addresses.
  std::function<bool(std::string_view host, std::string_view local, std::string_view peer)>
      mayUseConnection;
};

struct ProxyHead {
  uint16_t status = 0;
  std::string statusText;
  std::string contentType;
  std::string location;
};

enum class ProxyOutcome {
  Answered,   // the head is in
  BadTarget,  // the URL cannot be fetched as written
  Refused,    // a connection was refused by `mayConnect`
  Failed,     // unreachable, timed out, refused certificate, broken answer
};

class ProxyChannel {
 public:
  virtual ~ProxyChannel() = default;
  // Runs the transfer until the final answer's head is in or it ends.
  virtual ProxyOutcome AwaitHead(ProxyHead* head) = 0;
  // After AwaitHead answered: false when the transfer already ended without
  // body bytes.
  virtual bool MayHaveBody() = 0;
  // Up to `count` further body bytes (at least one unless the body ended:
  // 0); a failure when the transfer broke off.
  virtual nsresult ReadBody(char* dest, uint32_t count, uint32_t* read) = 0;
};

std::unique_ptr<ProxyChannel> OpenProxyChannel(ProxyRequest request);

}  // namespace vemto::httpengine

#endif
