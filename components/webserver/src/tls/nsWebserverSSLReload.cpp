// The process-wide TLS state (session cache, session tickets) and the
// reload that follows a certificate change.
#include <ssl.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "Log4Sequence.h"
#include "nsThreadUtils.h"
#include "nsWeakReference.h"
#include "tls/nsWebserverSSL.h"

namespace vemto::webserver {

namespace {

std::atomic<bool> sSessionTicketsEnabled{true};

std::mutex sSessionCacheLock;
bool sSessionCacheConfigured = false;  // guarded by sSessionCacheLock

void ConfigureSessionCacheLocked() {
  // A cache inside the process (no directory): nothing to share it with.
  SSL_ConfigServerSessionIDCache(kSessionCacheEntries, kSSL2SessionTimeout, kSSL3SessionTimeout,
                                 nullptr);
  sSessionCacheConfigured = true;
}

}  // namespace

bool SessionTicketsEnabled() { return sSessionTicketsEnabled; }
void DisableSessionTickets() { sSessionTicketsEnabled = false; }

void EnsureServerSessionCache() {
  std::lock_guard<std::mutex> guard(sSessionCacheLock);
  if (!sSessionCacheConfigured) ConfigureSessionCacheLocked();
}

void ResetServerSessionCache() {
  std::lock_guard<std::mutex> guard(sSessionCacheLock);
  SSL_ShutdownServerSessionIDCache();
  ConfigureSessionCacheLocked();
}

void ShutdownServerSessionCache() {
  std::lock_guard<std::mutex> guard(sSessionCacheLock);
  if (!sSessionCacheConfigured) return;
  SSL_ShutdownServerSessionIDCache();
  sSessionCacheConfigured = false;
}

void ReloadTlsNow(const TlsReloadSteps& aSteps) {
  const bool wasStarted = aSteps.isStarted();
  // Stopping first closes every TLS connection: the session cache below is
  // freed, which no live connection may still use.
  if (wasStarted) aSteps.stopAll();
  aSteps.forgetCert();
  ResetServerSessionCache();
  DisableSessionTickets();
  aSteps.loadCert();
  if (!wasStarted) return;
  const nsresult rv = aSteps.start();
  if (NS_FAILED(rv)) aSteps.startAgainLater(rv);
}

nsresult PostToMainThread(nsISupports* aOwner, std::function<void()> aAgain) {
  nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(aOwner);
  NS_ENSURE_TRUE(weak, NS_ERROR_INVALID_ARG);
  return NS_DispatchToMainThread(NS_NewRunnableFunction(
      "vemto::webserver::PostToMainThread", [weak, again = std::move(aAgain)]() {
        // The strong reference keeps the owner alive while `again` runs.
        nsCOMPtr<nsISupports> alive = do_QueryReferent(weak);
        if (alive) again();
      }));
}

}  // namespace vemto::webserver
