// The server service's TLS operations: loading its certificate and
// reloading after a certificate change.
#include <cert.h>

#include <utility>

#include "Log4Sequence.h"
#include "cert/nsWebserverCert.h"
#include "nsThreadUtils.h"
#include "server/nsWebserver.h"
#include "server/nsWebserverCategoryHelper.h"
#include "tls/nsWebserverSSL.h"
#include "transport/AfterAnswer.h"
#include "vemto/threads/nsTimerCallback.h"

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
    // Asked for by a request (a certificate installed), it waits until that
    // request's answer is out: its stop would cut the answer of a change
    // that was kept.
    vemto::webserver::RunAfterAnswer([server = RefPtr<nsWebserver>(this)] {
      vemto::webserver::PostToMainThread(static_cast<nsIWebserver*>(server.get()),
                                         [raw = server.get()] { raw->ReloadSSL(); });
    });
    return NS_OK;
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
      [this] {
        nsresult rv = Start();
        mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
        mStartAfterReloadFailed = NS_FAILED(rv);
        return rv;
      },
      [this](nsresult aFailure) { StartAgainLater(aFailure); },
  });
  return NS_OK;
}

namespace {

constexpr uint32_t kStartAgainDelayMs = nsWebserverCategoryHelper::kRetryDelayMs;

// The server's next attempt to start, held weakly: a server gone by then
// has nothing to start.
class StartAgainCall final : public vemto::threads::nsTimerCallback {
 public:
  explicit StartAgainCall(nsWebserver* aServer)
      : mServer(do_GetWeakReference(static_cast<nsIWebserver*>(aServer))) {}
  NS_IMETHOD Notify(nsITimer*) override {
    nsCOMPtr<nsIWebserver> server = do_QueryReferent(mServer);
    if (server) static_cast<nsWebserver*>(server.get())->StartAgain();
    return NS_OK;
  }

 private:
  nsCOMPtr<nsIWeakReference> mServer;
};

}  // namespace

void nsWebserver::StartAgainLater(nsresult aFailure) {
  LOG4_ERROR(mLogger,
             "The server did not start again after its certificate reload (0x%08x): next "
             "attempt in %u s",
             unsigned(aFailure), unsigned(kStartAgainDelayMs / 1000));
  if (mStartAgainPending) return;  // the attempt scheduled stands
  mStartAgainPending = true;
  RefPtr<StartAgainCall> call = new StartAgainCall(this);
  nsresult rv =
      vemto::threads::NS_InvokeLater(call, nullptr, nsITimer::TYPE_ONE_SHOT, kStartAgainDelayMs);
  if (NS_FAILED(rv)) {
    mStartAgainPending = false;
    LOG4_ERROR(mLogger, "The next start could not be scheduled (0x%08x)", unsigned(rv));
  }
}

void nsWebserver::StartAgain() {
  mStartAgainPending = false;
  {
    // Stopped since, or started by another request or reload: nothing to
    // mend.
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    if (!mStarted || !mStartAfterReloadFailed) return;
  }
  nsresult rv = Start();
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    mStartAfterReloadFailed = NS_FAILED(rv);
  }
  if (NS_FAILED(rv)) StartAgainLater(rv);
}

namespace vemto::webserver {

nsresult ReloadServer(nsISupports* aServer) {
  nsCOMPtr<nsIWebserver> server = do_QueryInterface(aServer);
  if (!server) return NS_OK;
  return static_cast<nsWebserver*>(server.get())->ReloadSSL();
}

}  // namespace vemto::webserver
