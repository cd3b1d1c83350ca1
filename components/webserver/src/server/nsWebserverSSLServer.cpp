// The server service's TLS operations: loading its certificate and
// reloading after a certificate change.
#include <cert.h>

#include <utility>

#include "Log4Sequence.h"
#include "cert/nsWebserverCert.h"
#include "nsThreadUtils.h"
#include "server/nsWebserver.h"
#include "tls/nsWebserverSSL.h"

nsresult nsWebserver::InitSSL() {
  // The certificate service is this module's own class (found by its class
  // ID), whose install without reload is not part of the interface.
  nsCOMPtr<nsIWebserverCert> service;
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    service = mCertService;
  }
  NS_ENSURE_TRUE(service, NS_ERROR_NOT_INITIALIZED);
  CERTCertificate* cert = nullptr;
  nsresult rv = vemto::webserver::LoadServerCert(static_cast<nsWebserverCert*>(service.get()),
                                                 mLogger, &cert);
  mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
  if (mServerCert) CERT_DestroyCertificate(mServerCert);
  mServerCert = cert;
  return rv;
}

nsresult nsWebserver::ReloadSSL() {
  if (!NS_IsMainThread()) {
    // Held weakly until it runs: a server gone by then has nothing to reload.
    return vemto::webserver::PostToMainThread(static_cast<nsIWebserver*>(this),
                                              [this] { ReloadSSL(); });
  }
  vemto::webserver::ReloadTlsNow({
      [this] {
        mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
        return mStarted;
      },
      [this] { StopAll(); },
      [this] {
        mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
        if (mServerCert) CERT_DestroyCertificate(std::exchange(mServerCert, nullptr));
      },
      [this] { InitSSL(); },
      [this] { Start(); },
  });
  return NS_OK;
}

namespace vemto::webserver {

nsresult ReloadServer(nsISupports* aServer) {
  nsCOMPtr<nsIWebserver> server = do_QueryInterface(aServer);
  if (!server) return NS_OK;
  return static_cast<nsWebserver*>(server.get())->ReloadSSL();
}

}  // namespace vemto::webserver
