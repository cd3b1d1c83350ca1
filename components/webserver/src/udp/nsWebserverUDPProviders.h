// The server's open UDP providers ("udp," entries of
// vemto.webserver.providers): one record per port, rebuilt per adapter when
// the system manager reports an adapter change.
//
// The server owns one of these and forwards to it:
//   StartProviderUDP(helper, entry, contract, port)
//       -> StartProvider(entry, contract, port,
//                        [helper](uint32_t ms) { helper->ManageServiceLater(ms); })
//          and, on success, mProviderPorts[entry] = port;
//   StopProvider(name)          -> StopProvider(name) for UDP providers;
//   StopAll()                   -> StopAll();
//   OnStopListening(UDP socket) -> RestartProviderOfPortLater(port, 2000);
//   OnPacketReceived            -> FindProvider(port, ...);
//   the shutdown topics         -> Shutdown().
// It registers its own adapter listener with the system manager at the
// first start (once) and removes it at Shutdown, so it holds no reference
// to the server and the system manager holds none to it after Shutdown.
#ifndef NSWEBSERVERUDPPROVIDERS_H
#define NSWEBSERVERUDPPROVIDERS_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsISystemAdapter.h"
#include "nsISystemAdapterListener.h"
#include "nsISystemManager.h"
#include "nsIWebserverUDPProvider.h"
#include "nsIWebserverUDPSocketListener.h"
#include "nsString.h"
#include "udp/nsWebserverUDPData.h"

class nsWebserverUDPAdapterListener;

class nsWebserverUDPProviders {
 public:
  // aSocketListener (the server) receives every socket's datagrams and stop
  // notification; it must outlive this table.
  explicit nsWebserverUDPProviders(nsIWebserverUDPSocketListener* aSocketListener);
  ~nsWebserverUDPProviders();
  nsWebserverUDPProviders(const nsWebserverUDPProviders&) = delete;
  nsWebserverUDPProviders& operator=(const nsWebserverUDPProviders&) = delete;

  // Opens the listeners of one provider on every address of every IP adapter
  // that is not down, with the groups of the preference
  // "<aEntry>.multicast-addrs". A port that another UDP provider holds is
  // refused with NS_ERROR_FAILURE (the caller retries later, as for TCP).
  // A failed start opens nothing and changes nothing.
  nsresult StartProvider(const nsACString& aEntry, const nsACString& aContractId, uint16_t aPort,
                         nsWebserverUDPData::RestartLater aRestart);
  // Closes the sockets of the provider of that preference name;
  // NS_ERROR_FAILURE when it is not open.
  nsresult StopProvider(const nsACString& aEntry);
  void StopAll();

  // Rebuilds the adapter's sockets of every record (a removed adapter's are
  // closed); a record whose rebuild fails has its provider restarted 2000 ms
  // later. Always NS_OK: the system manager cannot act on a failure.
  nsresult OnAdapterModified(nsISystemAdapter* aAdapter);
  nsresult OnAdapterRemoved(nsISystemAdapter* aAdapter);

  // For a socket that stopped with a failure: restarts the provider of that
  // port after the delay; false when no record has the port.
  bool RestartProviderOfPortLater(uint16_t aPort, uint32_t aDelayMs);
  // The entry and provider of a port, for datagram hand-off.
  bool FindProvider(uint16_t aPort, nsACString& aEntry, nsIWebserverUDPProvider** aProvider);
  bool HasPort(uint16_t aPort);

  // Stops everything and removes the adapter listener from the system
  // manager. Safe to call more than once.
  void Shutdown();

  // The listener registered with the system manager; null before the first
  // start and after Shutdown.
  already_AddRefed<nsISystemAdapterListener> RegisteredAdapterListener();

  static constexpr uint32_t kRestartDelayMs = 2000;

 private:
  nsresult RegisterAdapterListener(nsISystemManager* aSystem);
  nsresult OnAdapterChanged(nsISystemAdapter* aAdapter, bool aRemoved);

  nsIWebserverUDPSocketListener* mSocketListener;
  nsCOMPtr<nsILog4Logger> mLogger;

  // Guards the records and the registration. Held while sockets are
  // rebuilt: providers must not start or stop UDP providers from
  // SocketRemoved.
  std::mutex mLock;
  std::map<uint16_t, std::unique_ptr<nsWebserverUDPData>> mRecords;
  nsCOMPtr<nsISystemManager> mSystem;  // set while the listener is registered
  RefPtr<nsWebserverUDPAdapterListener> mAdapterListener;
};

#endif
