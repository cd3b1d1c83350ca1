// The job of one accepted connection or one received datagram: runs on a
// pooled worker, hands the provider its record (for a connection: after
// opening its blocking streams, and closing it with the provider's result
// afterwards); then the worker takes the next connection that waits for one,
// or goes back to the pool. A connection whose provider waits for its next
// request without a worker goes to the server's idle poller instead of being
// closed, and the same job runs again, on whichever worker is free, when the
// request is there.
#ifndef NSWEBSERVERRUNNABLE_H
#define NSWEBSERVERRUNNABLE_H

#include "mozilla/Mutex.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIRunnable.h"
#include "nsISocketTransport.h"
#include "nsIThread.h"
#include "nsIWebserverInputStream.h"
#include "nsIWebserverOutputStream.h"
#include "nsIWebserverProvider.h"
#include "nsIWebserverUDPMessage.h"
#include "nsIWebserverUDPProvider.h"
#include "nsIWebserverUDPSocket.h"
#include "nsString.h"
#include "transport/PollableConnection.h"

class nsWebserver;
class nsWebserverProviderData;

class nsWebserverRunnable final : public nsIRunnable {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIRUNNABLE

  nsWebserverRunnable(nsWebserver* aServer, const nsACString& aEntry,
                      nsIWebserverProvider* aProvider, bool aSecure,
                      nsISocketTransport* aTransport);
  // A datagram job: nothing to close, never secure.
  nsWebserverRunnable(nsWebserver* aServer, const nsACString& aEntry,
                      nsIWebserverUDPProvider* aUDPProvider, nsIWebserverUDPSocket* aSocket,
                      nsIWebserverUDPMessage* aMessage);

  // The provider call without the return of the worker.
  nsresult DoRun();

  // Ends the job's connection (pool take-over, provider stop, server stop,
  // the idle poller's time-outs); called with the server's monitor held, or
  // with no lock, from any thread.
  void CloseConnection(nsresult reason = NS_OK);

  // The connection as the idle poller watches it; null for a datagram or a
  // transport that cannot be watched.
  vemto::webserver::PollableConnection* Pollable() const { return mPollable; }
  // The listening port, known from the job's first hand-off on.
  void SetPort(uint16_t port) { mPort = port; }
  uint16_t Port() const { return mPort; }

 private:
  ~nsWebserverRunnable();
  nsCOMPtr<nsISocketTransport> TakeTransportRef();
  // After the provider call: the connection goes to the poller (waiting
  // for its next request) or is closed; the worker takes the next
  // connection that waits for one (returned) or goes back to the pool.
  already_AddRefed<nsWebserverRunnable> EndRun(nsIThread* worker);
  nsresult DoRunConnection();
  // One provider call on the connection: its first or a later one.
  nsresult ResumeConnection(nsISocketTransport* transport);
  nsresult DoRunDatagram();

  const RefPtr<nsWebserver> mServer;
  const nsCString mEntry;
  const bool mSecure;
  const nsCOMPtr<nsIWebserverProvider> mProvider;
  // The worker reads it while the pool may empty it from another thread.
  mozilla::Mutex mLock;
  nsCOMPtr<nsISocketTransport> mTransport;  // guarded by mLock
  const nsCOMPtr<vemto::webserver::PollableConnection> mPollable;
  // Kept across the runs of one connection (one run at a time).
  RefPtr<nsWebserverProviderData> mRecord;
  nsCOMPtr<nsIWebserverInputStream> mInput;
  nsCOMPtr<nsIWebserverOutputStream> mOutput;
  uint32_t mHeadSeconds = 0;
  uint16_t mPort = 0;
  bool mParkRequested = false;
  // Datagram jobs only; a job is one exactly when mMessage is set.
  const nsCOMPtr<nsIWebserverUDPProvider> mUDPProvider;
  const nsCOMPtr<nsIWebserverUDPSocket> mUDPSocket;
  const nsCOMPtr<nsIWebserverUDPMessage> mMessage;
};

#endif
