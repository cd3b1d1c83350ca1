// The server's record of one open UDP provider: its sockets, grouped by the
// network adapter (interface index) whose address they are bound to, and the
// multicast groups every adapter address joins.
//
// Per adapter address: one socket per configured group of the address's
// family, each bound to the group and a member of it on that address, or one
// plain socket bound to the address when no group of its family is
// configured. Only IPv4 addresses other than 127.0.0.0/8 and IPv6
// link-local addresses (fe80::/10) get sockets.
#ifndef NSWEBSERVERUDPDATA_H
#define NSWEBSERVERUDPDATA_H

#include <prio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIEventTarget.h"
#include "nsISystemAdapterIP.h"
#include "nsIWebserverUDPProvider.h"
#include "nsIWebserverUDPSocketListener.h"
#include "nsString.h"
#include "udp/nsWebserverUDPSocket.h"

class nsWebserverUDPData {
 public:
  // Asks the provider's owner to stop and reopen the provider after a delay
  // in milliseconds (the server passes its category helper's deferred
  // restart). It holds whatever it needs alive.
  using RestartLater = std::function<void(uint32_t aDelayMs)>;

  // aListener receives every socket's datagrams and stop; it must outlive
  // the record (the server owns its records).
  nsWebserverUDPData(nsIWebserverUDPSocketListener* aListener, RestartLater aRestart,
                     uint16_t aPort, const nsACString& aEntry, nsIWebserverUDPProvider* aProvider);
  // Closes every socket, each followed by the provider's SocketRemoved.
  ~nsWebserverUDPData();
  nsWebserverUDPData(const nsWebserverUDPData&) = delete;
  nsWebserverUDPData& operator=(const nsWebserverUDPData&) = delete;

  // Parses the group list: numeric IPv4 and IPv6 addresses separated by
  // ","; white space is removed first; an empty text means no group. An
  // empty item, a host name or an item with a port fails with
  // NS_ERROR_FAILURE and leaves no group.
  nsresult SetMulticastGroups(const nsACString& aGroups);

  // (Re)builds the sockets of one adapter from the addresses it reports.
  // On failure the sockets made so far for the adapter stay.
  nsresult CreateSockets(nsISystemAdapterIP* aAdapter);
  // Closes the sockets of the adapter with this index and forgets it.
  void RemoveAdapter(uint32_t aInterfaceIndex);

  void RestartProviderLater(uint32_t aDelayMs) const;
  uint16_t Port() const { return mPort; }
  const nsCString& Entry() const { return mEntry; }
  nsIWebserverUDPProvider* Provider() const { return mProvider; }

 private:
  // The sockets of one adapter.
  struct UDPSockets {
    explicit UDPSockets(nsWebserverUDPData* aData) : mData(aData) {}
    ~UDPSockets() { Clear(); }
    UDPSockets(const UDPSockets&) = delete;
    UDPSockets& operator=(const UDPSockets&) = delete;

    nsresult CreateSocket(PRNetAddr& aAddr, PRNetAddr* aGroup, nsIEventTarget* aTarget, bool aIPv6);
    // Close, then SocketRemoved, for each socket, IPv4 ones first.
    void Clear();

    nsWebserverUDPData* mData;
    std::vector<RefPtr<nsWebserverUDPSocket>> mIPv4Sockets;
    std::vector<RefPtr<nsWebserverUDPSocket>> mIPv6Sockets;
  };

  nsresult CreateAddressSockets(UDPSockets& aSockets, nsISupports* aEntry, uint32_t aInterfaceIndex,
                                nsIEventTarget* aPool);

  // Keyed by interface index: the adapter objects are snapshots, a new one
  // at every listing, so only the index identifies an adapter.
  std::map<uint32_t, std::unique_ptr<UDPSockets>> mAdapters;
  std::vector<PRNetAddr> mGroups;
  nsIWebserverUDPSocketListener* mListener;
  RestartLater mRestart;
  const uint16_t mPort;
  const nsCString mEntry;
  nsCOMPtr<nsIWebserverUDPProvider> mProvider;
};

#endif
