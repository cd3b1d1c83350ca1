// A listening TCP (or local) socket of the server, plain or TLS. Its own
// accept thread waits for connections and posts each one, as a descriptor,
// to the delivery target, where it becomes a socket transport that goes to
// the listener.
#ifndef NSWEBSERVERSOCKET_H
#define NSWEBSERVERSOCKET_H

#include <cert.h>
#include <prio.h>
#include <prthread.h>

#include "mozilla/CondVar.h"
#include "mozilla/Mutex.h"
#include "nsCOMPtr.h"
#include "nsIEventTarget.h"
#include "nsILog4Logger.h"
#include "nsIServerSocket.h"
#include "nsIServerSocketListener.h"
#include "server/MinuteCount.h"

// What InitWithAddress answers when another socket holds the address, by
// the host's number for it; other bind failures are
// NS_ERROR_PORT_ACCESS_NOT_ALLOWED (a privileged port) or NS_ERROR_FAILURE.
#ifndef NS_ERROR_SOCKET_ADDRESS_IN_USE
#define NS_ERROR_SOCKET_ADDRESS_IN_USE NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_NETWORK, 70)
#endif

class nsWebserverSocket final : public nsIServerSocket {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISERVERSOCKET

  // The certificates are borrowed: the server keeps them alive while the
  // socket exists.
  nsWebserverSocket(bool secure, CERTCertificate* cert, bool includeRoot,
                    CERTCertificate* additionalCert);

  // Where accepted connections and the stop notification go from now on.
  void SetDeliveryTarget(nsIEventTarget* target);
  // An accepted descriptor's job has run or was dropped (any thread).
  void AcceptLanded();

  // Builds the TLS model socket that every accepted connection copies.
  nsresult InitSocketModel();
  // The accept job: wraps one accepted descriptor (owned from here on) and
  // hands it to the listener.
  nsresult OnSocketAccepted(PRFileDesc* fd, PRNetAddr clientAddr);
  static void ThreadAcceptFunc(void* arg);

  // The accept thread's stack; it only waits and posts.
  static constexpr uint32_t kAcceptThreadStackSize = 32768;
  // Backlog used when a negative one is given.
  static constexpr int32_t kDefaultBacklog = 5;
  // Time-out (seconds) when vemto.webserver.socket-timeout cannot be read.
  static constexpr int32_t kDefaultSocketTimeout = 30;
  // Accepted descriptors on their way to the delivery target at once. Past
  // that the accept thread waits, and the rest stay in the kernel's backlog,
  // where they hold no descriptor: a target that is slow to take them (the
  // main thread busy) would otherwise let a burst of clients take every
  // descriptor before the server could count one against its budget.
  static constexpr size_t kAcceptsInFlight = 16;

 private:
  ~nsWebserverSocket();

  void AcceptLoop();
  void TellAcceptFailures(uint64_t aFailed, const char* aLast);
  // After a passing accept failure: waits `backoff` unless Close comes first;
  // returns whether the socket is closing.
  bool WaitBeforeRetry(PRIntervalTime backoff);
  bool IsClosing();
  // Waits while kAcceptsInFlight accepted descriptors are on their way;
  // returns whether the socket is closing.
  bool WaitForRoom();
  void PostAccepted(PRFileDesc* fd, const PRNetAddr& clientAddr);
  void EndAcceptThread();
  void CloseDescriptorsLocked();

  mozilla::Mutex mLock;
  // Wakes a back-off wait, and a wait for room, on Close; a wait for room
  // also when an accepted descriptor lands.
  mozilla::CondVar mRetryWait;
  size_t mInFlight = 0;  // guarded by mLock
  const bool mSecure;
  // Guarded by mLock.
  PRFileDesc* mFD = nullptr;
  PRFileDesc* mModelFD = nullptr;
  nsCOMPtr<nsIServerSocketListener> mListener;
  nsCOMPtr<nsIEventTarget> mTarget;
  bool mClosing = false;
  nsresult mCondition = NS_OK;
  PRThread* mThread = nullptr;
  // Set by Close so the accept thread, waiting in PR_Poll, wakes whatever the
  // socket is bound to (a loopback connection could not reach a listener on
  // another address or on a file name).
  PRFileDesc* mWakeEvent = nullptr;

  // Written while binding, before the accept thread exists.
  PRNetAddr mAddress{};
  CERTCertificate* mCert;
  bool mIncludeRoot;
  CERTCertificate* mAdditionalCert;
  nsCOMPtr<nsILog4Logger> mLogger;
  // Accepts that failed for a passing reason (spent descriptors among
  // them, which clients holding connections bring about), told once a
  // minute; the accept thread alone counts them, and ends their minutes.
  vemto::webserver::MinuteCount mAcceptFailures{
      [this](uint64_t failed, const char* last) { TellAcceptFailures(failed, last); }, false};
  bool mKeepWhenOffline = false;
};

#endif
