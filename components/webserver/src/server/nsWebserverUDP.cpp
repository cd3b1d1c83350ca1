// Opening the listeners of one UDP provider: the server's table of UDP
// providers does the work; the server files the provider's port by name.
#include <string>

#include "Log4Sequence.h"
#include "mozilla/RefPtr.h"
#include "server/nsWebserver.h"
#include "server/nsWebserverCategoryHelper.h"
#include "udp/nsWebserverUDPProviders.h"

nsresult nsWebserver::StartProviderUDP(nsWebserverCategoryHelper* aHelper, const nsACString& aName,
                                       const nsACString& aContractId, uint16_t aPort) {
  // A socket that fails later has its provider reopened through the helper,
  // which the record keeps alive for that.
  RefPtr<nsWebserverCategoryHelper> helper = aHelper;
  nsresult rv =
      mUDPProviders->StartProvider(aName, aContractId, aPort, [helper](uint32_t aDelayMs) {
        if (helper) helper->ManageServiceLater(aDelayMs);
      });
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_INFO(mLogger, "Listener %s: UDP port %u of every adapter address, no TLS",
            nsCString(aName).get(), unsigned(aPort));
  mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
  mProviderPorts[std::string(aName.BeginReading(), aName.Length())] = aPort;
  return NS_OK;
}
