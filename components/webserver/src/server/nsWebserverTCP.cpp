// Opening the listening socket of one TCP provider, plain or TLS.
#include <prnetdb.h>

#include <utility>
#include <vector>

#include "Log4Sequence.h"
#include "nsIEventTarget.h"
#include "nsIWebserverListenerCheck.h"
#include "server/ListenerPrefs.h"
#include "server/OpenListeners.h"
#include "server/nsWebserver.h"
#include "server/nsWebserverCategoryHelper.h"
#include "server/nsWebserverTCPData.h"

namespace {

// Why a socket could not be opened, in words for the log.
nsCString SocketFailure(nsresult aStatus) {
  nsCString why;
  if (aStatus == NS_ERROR_SOCKET_ADDRESS_IN_USE) {
    why.AssignLiteral("the port is in use");
  } else if (aStatus == NS_ERROR_PORT_ACCESS_NOT_ALLOWED) {
    why.AssignLiteral("the port is not open to this user");
  } else {
    why.AppendPrintf("error 0x%08x", unsigned(aStatus));
  }
  return why;
}

// Whether the provider asks for credentials on the listener's paths.
bool GuardsRemoteCalls(const nsACString& aName, const nsACString& aContractId,
                       nsIPrefBranch* aPrefs) {
  nsCOMPtr<nsIWebserverListenerCheck> check = do_GetService(nsCString(aContractId).get());
  bool guards = false;
  return check && NS_SUCCEEDED(check->GuardsRemoteCalls(aName, aPrefs, aPrefs, &guards)) && guards;
}

}  // namespace

nsCString nsWebserver::GuardedListenerOfPort(const nsACString& aName, const nsACString& aContractId,
                                             uint16_t aPort) {
  std::vector<RefPtr<nsWebserverCategoryHelper>> others;
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    for (const auto& [key, helper] : mCategoryHelpers)
      if (!helper->IsUdp() && !helper->Name().Equals(aName)) others.push_back(helper);
  }
  if (!mPrefBranch || others.empty()) return nsCString();
  for (const RefPtr<nsWebserverCategoryHelper>& other : others) {
    int32_t port = 0;
    if (!vemto::webserver::ListenerOpens(mPrefBranch, other->Name(), &port) || port != aPort)
      continue;
    if (!GuardsRemoteCalls(other->Name(), other->ContractId(), mPrefBranch)) continue;
    if (GuardsRemoteCalls(aName, aContractId, mPrefBranch)) return nsCString();
    return other->Name();
  }
  return nsCString();
}

nsresult nsWebserver::StartProviderTCP(nsWebserverCategoryHelper* aHelper, const nsACString& aName,
                                       const nsACString& aContractId, uint16_t aPort, bool aSsl,
                                       bool aLocalOnly) {
  LOG4_DEBUG(mLogger, "After port");
  const std::string name(aName.BeginReading(), aName.Length());
  const char* address = aLocalOnly ? "::1" : "::";
  // One line per failure, naming the listener, its address and port.
  auto refuse = [&](const nsACString& aWhy, nsresult aStatus) {
    nsCString line;
    line.AppendPrintf("Listener %s on [%s]:%u not opened: %s", name.c_str(), address,
                      unsigned(aPort), nsCString(aWhy).get());
    if (aHelper) aHelper->ReportFailure(line);
    return aStatus;
  };
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWebserverProvider> provider = do_GetService(nsCString(aContractId).get(), &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // A provider that cannot work with the listener's settings says so now.
  if (nsCOMPtr<nsIWebserverListenerCheck> check = do_QueryInterface(provider)) {
    rv = check->CheckListener(aName);
    if (NS_FAILED(rv)) return rv;
  }
  // Written so on the device: whichever listener's turn comes first, the
  // way in stays the one that asks for credentials.
  const nsCString keeper = GuardedListenerOfPort(aName, aContractId, aPort);
  if (!keeper.IsEmpty()) {
    nsCString why("the port is kept for listener ");
    why.Append(keeper);
    why.AppendLiteral(", which asks for credentials");
    return refuse(why, NS_ERROR_FAILURE);
  }
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    // One port serves one provider.
    auto taken = mTCPProviders.find(aPort);
    if (taken != mTCPProviders.end()) {
      nsCString why("the port serves listener ");
      if (taken->second) why.Append(taken->second->name);
      return refuse(why, NS_ERROR_FAILURE);
    }
  }

  auto record = std::make_unique<nsWebserverTCPData>(aHelper, aName, aSsl, provider);
  if (aSsl && !mServerCert) {
    rv = InitSSL();
    if (NS_FAILED(rv)) return refuse("its TLS identity could not be set up"_ns, rv);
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
  PRNetAddr socketAddress;
  if (PR_SetNetAddr(aLocalOnly ? PR_IpAddrLoopback : PR_IpAddrAny, PR_AF_INET6, aPort,
                    &socketAddress) != PR_SUCCESS) {
    return refuse("the address could not be made"_ns, NS_ERROR_FAILURE);
  }
  rv = record->socket->InitWithAddress(&socketAddress, kListenBacklog);
  if (NS_FAILED(rv)) return refuse(SocketFailure(rv), rv);
  // Filed before listening, so that the first connection finds its provider.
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
    return refuse(SocketFailure(rv), rv);
  }
  vemto::webserver::open_listeners::Opened(name);
  if (pool) socket->SetDeliveryTarget(pool);
  if (aHelper) aHelper->ReportOpened();
  // Says at start what a newcomer asks first: where to point a client.
  LOG4_INFO(mLogger, "Listener %s: [%s]:%u, %s", name.c_str(), address, unsigned(aPort),
            aSsl ? "TLS" : "no TLS");
  return NS_OK;
}
