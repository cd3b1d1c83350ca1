// The job of one accepted connection: runs on a pooled worker, opens the
// connection's blocking streams, hands the provider its record and closes the
// connection with the provider's result; then gives the worker back.
#ifndef NSWEBSERVERRUNNABLE_H
#define NSWEBSERVERRUNNABLE_H

#include "mozilla/Mutex.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIRunnable.h"
#include "nsISocketTransport.h"
#include "nsIWebserverProvider.h"
#include "nsString.h"

class nsWebserver;

class nsWebserverRunnable final : public nsIRunnable {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIRUNNABLE

  nsWebserverRunnable(nsWebserver* aServer, const nsACString& aEntry,
                      nsIWebserverProvider* aProvider, bool aSecure,
                      nsISocketTransport* aTransport);

  // The provider call without the return of the worker.
  nsresult DoRun();

  // Ends the job's connection (pool take-over, provider stop, server stop);
  // called with the server's monitor held, from any thread.
  void CloseConnection();

 private:
  ~nsWebserverRunnable();
  nsCOMPtr<nsISocketTransport> TakeTransportRef();

  const RefPtr<nsWebserver> mServer;
  const nsCString mEntry;
  const bool mSecure;
  const nsCOMPtr<nsIWebserverProvider> mProvider;
  // The worker reads it while the pool may empty it from another thread.
  mozilla::Mutex mLock;
  nsCOMPtr<nsISocketTransport> mTransport;  // guarded by mLock
};

#endif
