// Opening the listening socket of one TCP provider, plain or TLS.
#include <prnetdb.h>

#include <utility>

#include "Log4Sequence.h"
#include "nsIEventTarget.h"
#include "nsIWebserverListenerCheck.h"
#include "server/nsWebserver.h"
#include "server/nsWebserverTCPData.h"

nsresult nsWebserver::StartProviderTCP(nsWebserverCategoryHelper* aHelper, const nsACString& aName,
                                       const nsACString& aContractId, uint16_t aPort, bool aSsl,
                                       bool aLocalOnly) {
  LOG4_DEBUG(mLogger, "After port");
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWebserverProvider> provider = do_GetService(nsCString(aContractId).get(), &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // A provider that cannot work with the listener's settings says so now.
  if (nsCOMPtr<nsIWebserverListenerCheck> check = do_QueryInterface(provider)) {
    rv = check->CheckListener(aName);
    if (NS_FAILED(rv)) return rv;
  }
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    // One port serves one provider.
    if (mTCPProviders.count(aPort)) return NS_ERROR_FAILURE;
  }

  auto record = std::make_unique<nsWebserverTCPData>(aHelper, aName, aSsl, provider);
  if (aSsl && !mServerCert) {
    rv = InitSSL();
    NS_ENSURE_SUCCESS(rv, rv);
  }

  // Accepted connections are wrapped on the shared pool rather than on the
  // opening (main) thread, which a TLS handshake set-up would hold up.
  nsCOMPtr<nsIEventTarget> pool = do_GetService("@vemto/vemtothreadpool;1");
  bool externalEnabled = false;
  if (mCertService && NS_FAILED(mCertService->GetExternalEnabled(&externalEnabled))) {
    externalEnabled = false;
  }

  LOG4_DEBUG(mLogger, "IPV6 Socket");
  record->socket = new nsWebserverSocket(aSsl, mServerCert, !externalEnabled, nullptr);
  PRNetAddr address;
  if (PR_SetNetAddr(aLocalOnly ? PR_IpAddrLoopback : PR_IpAddrAny, PR_AF_INET6, aPort, &address) !=
      PR_SUCCESS) {
    rv = NS_ERROR_FAILURE;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  rv = record->socket->InitWithAddress(&address, kListenBacklog);
  NS_ENSURE_SUCCESS(rv, rv);
  // Filed before listening, so that the first connection finds its provider.
  const std::string name(aName.BeginReading(), aName.Length());
  RefPtr<nsWebserverSocket> socket = record->socket;
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    // Checked above on this (the main) thread; nothing else adds records.
    mTCPProviders[aPort] = std::move(record);
    mProviderPorts[name] = aPort;
  }
  rv = socket->AsyncListen(this);
  if (NS_FAILED(rv)) {
    std::unique_ptr<nsWebserverTCPData> failed;
    {
      mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
      failed = std::move(mTCPProviders[aPort]);
      mTCPProviders.erase(aPort);
      mProviderPorts.erase(name);
    }
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (pool) socket->SetDeliveryTarget(pool);
  // Says at start what a newcomer asks first: where to point a client.
  LOG4_INFO(mLogger, "Listener %s: [%s]:%u, %s", name.c_str(),
            aLocalOnly ? "::1" : "::", unsigned(aPort), aSsl ? "TLS" : "no TLS");
  return NS_OK;
}
