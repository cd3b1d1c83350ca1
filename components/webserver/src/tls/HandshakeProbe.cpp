#include "tls/HandshakeProbe.h"

#include <prio.h>
#include <prnetdb.h>
#include <ssl.h>
#include <sslproto.h>

#include <memory>
#include <system_error>
#include <thread>

#include "tls/nsWebserverSSL.h"

namespace vemto::webserver {

namespace {

// Far above a handshake on a loaded device, and a bound on a stuck end.
constexpr uint32_t kHandshakeSeconds = 10;

struct DescriptorClose {
  void operator()(PRFileDesc* aFd) const {
    if (aFd) PR_Close(aFd);
  }
};
using UniqueDescriptor = std::unique_ptr<PRFileDesc, DescriptorClose>;

// The probe trusts the certificate it is handed: only whether the
// handshake can be made is in question.
SECStatus TrustTheProbedCertificate(void*, PRFileDesc*, PRBool, PRBool) { return SECSuccess; }

// `aTcp` made a TLS end (taken over, closed on failure).
UniqueDescriptor ImportTls(PRFileDesc* aModel, PRFileDesc* aTcp) {
  if (!aTcp) return nullptr;
  PRFileDesc* tls = SSL_ImportFD(aModel, aTcp);
  if (!tls) PR_Close(aTcp);
  return UniqueDescriptor(tls);
}

// A listener's end, configured as a listener's model is.
UniqueDescriptor ServerEnd(PRFileDesc* aTcp, CERTCertificate* aCert) {
  UniqueDescriptor model = ImportTls(nullptr, PR_NewTCPSocket());
  if (!model || NS_FAILED(ConfigureTlsModel(model.get(), aCert, false))) {
    PR_Close(aTcp);
    return nullptr;
  }
  UniqueDescriptor server = ImportTls(model.get(), aTcp);
  // Nothing of the probe is resumed.
  if (server && (SSL_OptionSet(server.get(), SSL_NO_CACHE, PR_TRUE) != SECSuccess ||
                 SSL_ResetHandshake(server.get(), PR_TRUE) != SECSuccess))
    return nullptr;
  return server;
}

// A client of TLS 1.2 and 1.3 with the library's default suites and groups.
UniqueDescriptor ClientEnd(PRFileDesc* aTcp) {
  UniqueDescriptor client = ImportTls(nullptr, aTcp);
  if (!client) return nullptr;
  const SSLVersionRange range = {SSL_LIBRARY_VERSION_TLS_1_2, SSL_LIBRARY_VERSION_TLS_1_3};
  if (SSL_OptionSet(client.get(), SSL_SECURITY, PR_TRUE) != SECSuccess ||
      SSL_OptionSet(client.get(), SSL_HANDSHAKE_AS_CLIENT, PR_TRUE) != SECSuccess ||
      SSL_OptionSet(client.get(), SSL_NO_CACHE, PR_TRUE) != SECSuccess ||
      SSL_VersionRangeSet(client.get(), &range) != SECSuccess ||
      SSL_AuthCertificateHook(client.get(), TrustTheProbedCertificate, nullptr) != SECSuccess ||
      SSL_SetURL(client.get(), "localhost") != SECSuccess ||
      SSL_ResetHandshake(client.get(), PR_FALSE) != SECSuccess)
    return nullptr;
  return client;
}

// Two connected TCP ends on 127.0.0.1, the listening one closed again: TLS
// keys its sessions on the peers' addresses, which a Unix socket pair has
// not.
bool LoopbackPair(PRFileDesc* aPair[2]) {
  const PRIntervalTime bound = PR_SecondsToInterval(kHandshakeSeconds);
  UniqueDescriptor listener(PR_OpenTCPSocket(PR_AF_INET));
  PRNetAddr address;
  if (!listener || PR_SetNetAddr(PR_IpAddrLoopback, PR_AF_INET, 0, &address) != PR_SUCCESS ||
      PR_Bind(listener.get(), &address) != PR_SUCCESS ||
      PR_Listen(listener.get(), 1) != PR_SUCCESS ||
      PR_GetSockName(listener.get(), &address) != PR_SUCCESS)
    return false;
  UniqueDescriptor client(PR_OpenTCPSocket(PR_AF_INET));
  if (!client || PR_Connect(client.get(), &address, bound) != PR_SUCCESS) return false;
  PRFileDesc* server = PR_Accept(listener.get(), nullptr, bound);
  if (!server) return false;
  aPair[0] = server;
  aPair[1] = client.release();
  return true;
}

}  // namespace

bool HandshakeServes(CERTCertificate* aCert) {
  if (!aCert) return false;
  PRFileDesc* pair[2] = {nullptr, nullptr};
  if (!LoopbackPair(pair)) return false;
  UniqueDescriptor client = ClientEnd(pair[1]);
  UniqueDescriptor server = ServerEnd(pair[0], aCert);
  if (!client || !server) return false;

  const PRIntervalTime bound = PR_SecondsToInterval(kHandshakeSeconds);
  bool served = false;
  std::thread serverSide;
  try {
    serverSide = std::thread(
        [&] { served = SSL_ForceHandshakeWithTimeout(server.get(), bound) == SECSuccess; });
  } catch (const std::system_error&) {
    return false;
  }
  const bool clientDone = SSL_ForceHandshakeWithTimeout(client.get(), bound) == SECSuccess;
  // A client that gave up without a word must not leave the server waiting.
  if (!clientDone) PR_Shutdown(client.get(), PR_SHUTDOWN_BOTH);
  serverSide.join();
  return clientDone && served;
}

}  // namespace vemto::webserver
