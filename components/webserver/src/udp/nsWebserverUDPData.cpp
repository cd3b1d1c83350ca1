/*
 * Opens UDP sockets on the addresses of each network adapter it is given and tells a provider as
 * they come and go. SetMulticastGroups turns the configured text into group addresses;
 * CreateSockets then walks an adapter's addresses and opens one socket per group of the same
 * family, or a plain one where no group matches. Groups are read only while sockets are being
 * created, so the list has to be set first, and a later change leaves open sockets as they are.
 * Sockets are kept by interface index, so one adapter can be rebuilt or removed without touching
 * the others.
 */
#include "udp/nsWebserverUDPData.h"

#include <prnetdb.h>

#include <cstring>
#include <utility>

#include "Log4Sequence.h"
#include "nsISystemAdapterAddress.h"
#include "nsISystemIPv4Address.h"
#include "nsISystemIPv6Address.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "vemto/SystemAdapters.h"

namespace {

constexpr const char* kThreadPoolContractId = "@vemto/vemtothreadpool;1";

// A group item must be a bare numeric address: PR_StringToNetAddr alone
// would take "1.2" or "0x7f.1" as IPv4, and this list is configuration text.
bool ParseGroup(const nsCString& aItem, PRNetAddr* aGroup) {
  // A doubled or trailing comma in the list yields an empty item, which makes the whole list fail.
  if (aItem.IsEmpty()) return false;
  for (const char* p = aItem.BeginReading(); p != aItem.EndReading(); ++p) {
    char c = *p;
    // Letters beyond hex digits end it here, so "0x7f.1", host names and a "%eth0" suffix never
    // reach the parser. "1.2" does pass and is caught by the dot count below.
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '.' && c != ':') return false;
  }
  std::memset(aGroup, 0, sizeof *aGroup);
  if (PR_StringToNetAddr(aItem.get(), aGroup) != PR_SUCCESS) return false;
  if (aGroup->raw.family == PR_AF_INET) {
    // Four dotted decimal parts, nothing shorter.
    int dots = 0;
    for (const char* p = aItem.BeginReading(); p != aItem.EndReading(); ++p) {
      char c = *p;
      if (c == '.')
        ++dots;
      else if (c < '0' || c > '9')
        return false;
    }
    return dots == 3;
  }
  return aGroup->raw.family == PR_AF_INET6;
}

// Holds references to both the provider and the socket, so they outlive the time the job spends
// queued in the pool.
class SocketAddedJob final : public mozilla::Runnable {
 public:
  SocketAddedJob(nsIWebserverUDPProvider* aProvider, nsIWebserverUDPSocket* aSocket)
      : mozilla::Runnable("nsWebserverUDPData::SocketAdded"),
        mProvider(aProvider),
        mSocket(aSocket) {}
  NS_IMETHOD Run() override {
    mProvider->SocketAdded(mSocket);
    return NS_OK;
  }

 private:
  nsCOMPtr<nsIWebserverUDPProvider> mProvider;
  nsCOMPtr<nsIWebserverUDPSocket> mSocket;
};

// Calls the getters in the order listed, each filling the next byte, and stops at the first
// failure. `aOut` needs room for one byte per getter: three getters from `octets + 1` fill octets
// 1 to 3.
template <class Interface>
nsresult ReadBytes(Interface* aValue,
                   std::initializer_list<nsresult (Interface::*)(uint8_t*)> aGetters,
                   uint8_t* aOut) {
  for (auto getter : aGetters) {
    nsresult rv = (aValue->*getter)(aOut++);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

}  // namespace

nsWebserverUDPData::nsWebserverUDPData(nsIWebserverUDPSocketListener* aListener,
                                       RestartLater aRestart, uint16_t aPort,
                                       const nsACString& aEntry, nsIWebserverUDPProvider* aProvider)
    : mListener(aListener),
      mRestart(std::move(aRestart)),
      mPort(aPort),
      mEntry(aEntry),
      mProvider(aProvider) {}

nsWebserverUDPData::~nsWebserverUDPData() {
  // The sockets go first: closing them tells the provider, which must still
  // be held.
  mAdapters.clear();
}

// All or nothing: the old groups are dropped first and the new ones stored only once each item has
// parsed, so a bad item leaves no groups at all. Blanks are removed even inside an item. Empty
// text is valid and means no groups.
nsresult nsWebserverUDPData::SetMulticastGroups(const nsACString& aGroups) {
  mGroups.clear();
  nsCString text;
  for (const char* p = aGroups.BeginReading(); p != aGroups.EndReading(); ++p)
    if (char c = *p; c != '\b' && c != '\t' && c != '\r' && c != '\n' && c != ' ') text.Append(c);
  if (text.IsEmpty()) return NS_OK;

  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
  std::vector<PRNetAddr> groups;
  int32_t start = 0;
  for (;;) {
    // For "ff02::1,ff02::2" the first comma is at 7, giving 7 characters from 0; the search
    // resumes at 8, finds none, and the last item runs to the end, 15 - 8 = 7 characters.
    int32_t comma = text.FindChar(',', start);
    nsCString item(Substring(text, uint32_t(start),
                             uint32_t((comma < 0 ? int32_t(text.Length()) : comma) - start)));
    LOG4_DEBUG(logger, "Multicast group = %s", item.get());
    PRNetAddr group;
    NS_ENSURE_TRUE(ParseGroup(item, &group), NS_ERROR_FAILURE);
    // Items carry no port of their own; each group gets the same port as the local addresses, in
    // network byte order.
    if (group.raw.family == PR_AF_INET)
      group.inet.port = PR_htons(mPort);
    else
      group.ipv6.port = PR_htons(mPort);
    groups.push_back(group);
    if (comma < 0) break;
    start = comma + 1;
  }
  mGroups = std::move(groups);
  return NS_OK;
}

nsresult nsWebserverUDPData::CreateSockets(nsISystemAdapterIP* aAdapter) {
  NS_ENSURE_ARG_POINTER(aAdapter);
  uint32_t interfaceIndex = 0;
  nsresult rv = aAdapter->GetInterfaceIndex(&interfaceIndex);
  NS_ENSURE_SUCCESS(rv, rv);

  // A new index gets an empty entry here. A known adapter has its old sockets closed before new
  // ones are opened on the same port. If a later step fails, the sockets opened so far stay in the
  // entry.
  std::unique_ptr<UDPSockets>& sockets = mAdapters[interfaceIndex];
  if (sockets)
    sockets->Clear();
  else
    sockets = std::make_unique<UDPSockets>(this);

  nsCOMPtr<nsIEventTarget> pool = do_GetService(kThreadPoolContractId, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(pool, NS_ERROR_UNEXPECTED);

  std::vector<nsCOMPtr<nsISystemAdapterAddress>> entries;
  rv = vemto::GetAdapterAddresses(aAdapter, entries);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const nsCOMPtr<nsISystemAdapterAddress>& entry : entries) {
    rv = CreateAddressSockets(*sockets, entry, interfaceIndex, pool);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// An address that is not to be listened on returns NS_OK without a socket, so the caller goes on
// to the next one; a real failure ends the adapter's walk.
nsresult nsWebserverUDPData::CreateAddressSockets(UDPSockets& aSockets, nsISupports* aEntry,
                                                  uint32_t aInterfaceIndex, nsIEventTarget* aPool) {
  nsCOMPtr<nsISystemAdapterAddress> entry = do_QueryInterface(aEntry);
  NS_ENSURE_TRUE(entry, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISupports> value;
  nsresult rv = entry->GetAddress(getter_AddRefs(value));
  NS_ENSURE_SUCCESS(rv, rv);

  PRNetAddr addr;
  std::memset(&addr, 0, sizeof addr);
  bool ipv6 = false;
  if (nsCOMPtr<nsISystemIPv4Address> v4 = do_QueryInterface(value)) {
    uint8_t octets[4] = {};
    rv = v4->GetOctet1(&octets[0]);
    NS_ENSURE_SUCCESS(rv, rv);
    if (octets[0] == 127) return NS_OK;  // loopback: not a listening address
    rv = ReadBytes<nsISystemIPv4Address>(
        v4,
        {&nsISystemIPv4Address::GetOctet2, &nsISystemIPv4Address::GetOctet3,
         &nsISystemIPv4Address::GetOctet4},
        octets + 1);
    NS_ENSURE_SUCCESS(rv, rv);
    addr.inet.family = PR_AF_INET;
    addr.inet.port = PR_htons(mPort);
    std::memcpy(&addr.inet.ip, octets, 4);  // already most significant first
  } else if (nsCOMPtr<nsISystemIPv6Address> v6 = do_QueryInterface(value)) {
    uint8_t bytes[16] = {};
    // Two bytes decide the /10 prefix: fe80 and febf both give 0x80 under the mask 0xc0, while
    // fec0 gives 0xc0 and is skipped.
    rv = ReadBytes<nsISystemIPv6Address>(
        v6, {&nsISystemIPv6Address::GetByte0, &nsISystemIPv6Address::GetByte1}, bytes);
    NS_ENSURE_SUCCESS(rv, rv);
    // Link-local addresses only (fe80::/10).
    if (bytes[0] != 0xfe || (bytes[1] & 0xc0) != 0x80) return NS_OK;
    using A = nsISystemIPv6Address;
    rv = ReadBytes<A>(v6,
                      {&A::GetByte2, &A::GetByte3, &A::GetByte4, &A::GetByte5, &A::GetByte6,
                       &A::GetByte7, &A::GetByte8, &A::GetByte9, &A::GetByte10, &A::GetByte11,
                       &A::GetByte12, &A::GetByte13, &A::GetByte14, &A::GetByte15},
                      bytes + 2);
    NS_ENSURE_SUCCESS(rv, rv);
    addr.ipv6.family = PR_AF_INET6;
    addr.ipv6.port = PR_htons(mPort);
    addr.ipv6.flowinfo = 0;
    std::memcpy(&addr.ipv6.ip, bytes, 16);
    // The same link-local prefix is in use on every interface, so the address needs the index to
    // say which one is meant.
    addr.ipv6.scope_id = aInterfaceIndex;
    ipv6 = true;
  } else {
    return NS_OK;  // neither family
  }

  bool hadGroup = false;
  for (PRNetAddr& group : mGroups) {
    if (group.raw.family != addr.raw.family) continue;
    hadGroup = true;
    // Written into the stored group, which all adapters share, so it must be set again for each
    // adapter right before use.
    if (ipv6) group.ipv6.scope_id = aInterfaceIndex;
    rv = aSockets.CreateSocket(addr, &group, aPool, ipv6);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!hadGroup) {
    rv = aSockets.CreateSocket(addr, nullptr, aPool, ipv6);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// An index without an entry is ignored.
void nsWebserverUDPData::RemoveAdapter(uint32_t aInterfaceIndex) {
  mAdapters.erase(aInterfaceIndex);
}

void nsWebserverUDPData::RestartProviderLater(uint32_t aDelayMs) const {
  if (mRestart) mRestart(aDelayMs);
}

// A socket joins the list, and the provider hears of it, only once it is listening; one that fails
// earlier is released on return.
nsresult nsWebserverUDPData::UDPSockets::CreateSocket(PRNetAddr& aAddr, PRNetAddr* aGroup,
                                                      nsIEventTarget* aTarget, bool aIPv6) {
  RefPtr<nsWebserverUDPSocket> socket = new nsWebserverUDPSocket(aIPv6);
  if (aGroup) socket->SetMulticastAddr(*aGroup);
  nsresult rv = socket->InitWithAddress(&aAddr);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = socket->AsyncListen(mData->mListener);
  if (NS_FAILED(rv)) {
    socket->Close();  // joins a receive thread that might have started
    NS_ENSURE_SUCCESS(rv, rv);
  }
  (aIPv6 ? mIPv6Sockets : mIPv4Sockets).push_back(socket);
  // SocketAdded runs on the pool, so opening sockets does not wait for the provider.
  aTarget->Dispatch(new SocketAddedJob(mData->mProvider, socket), NS_DISPATCH_NORMAL);
  return NS_OK;
}

void nsWebserverUDPData::UDPSockets::Clear() {
  for (auto* list : {&mIPv4Sockets, &mIPv6Sockets}) {
    // The list is emptied before any call goes out, so a nested Clear would not close these
    // sockets a second time. The local vector keeps each socket alive through SocketRemoved,
    // which, unlike SocketAdded, runs on the calling thread.
    std::vector<RefPtr<nsWebserverUDPSocket>> sockets = std::move(*list);
    list->clear();
    for (const auto& socket : sockets) {
      socket->Close();
      mData->mProvider->SocketRemoved(socket);
    }
  }
}
