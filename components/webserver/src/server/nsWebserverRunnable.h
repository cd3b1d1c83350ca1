// The job of one accepted connection or one received datagram: runs on a
// pooled worker, hands the provider its record (for a connection: after
// opening its blocking streams, and closing it with the provider's result
// afterwards); then gives the worker back.
#ifndef NSWEBSERVERRUNNABLE_H
#define NSWEBSERVERRUNNABLE_H

#include "mozilla/Mutex.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIRunnable.h"
#include "nsISocketTransport.h"
#include "nsIWebserverProvider.h"
#include "nsIWebserverUDPMessage.h"
#include "nsIWebserverUDPProvider.h"
#include "nsIWebserverUDPSocket.h"
#include "nsString.h"

class nsWebserver;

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

  // Ends the job's connection (pool take-over, provider stop, server stop);
  // called with the server's monitor held, from any thread.
  void CloseConnection();

 private:
  ~nsWebserverRunnable();
  nsCOMPtr<nsISocketTransport> TakeTransportRef();
  nsresult DoRunConnection();
  nsresult DoRunDatagram();

  const RefPtr<nsWebserver> mServer;
  const nsCString mEntry;
  const bool mSecure;
  const nsCOMPtr<nsIWebserverProvider> mProvider;
  // The worker reads it while the pool may empty it from another thread.
  mozilla::Mutex mLock;
  nsCOMPtr<nsISocketTransport> mTransport;  // guarded by mLock
  // Datagram jobs only; a job is one exactly when mMessage is set.
  const nsCOMPtr<nsIWebserverUDPProvider> mUDPProvider;
  const nsCOMPtr<nsIWebserverUDPSocket> mUDPSocket;
  const nsCOMPtr<nsIWebserverUDPMessage> mMessage;
};

#endif
