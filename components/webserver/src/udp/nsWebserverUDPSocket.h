// The server's UDP socket. It is bound to one local address, optionally as
// a member of one multicast group, and runs a receive thread of its own that
// turns every datagram into an nsWebserverUDPMessage (with a reply stream
// back to the sender) and posts it to the listener's thread.
//
// The receive thread waits on the descriptor and on a wake event together:
// Close sets the event and then joins the thread (outside the lock), so that
// a closed socket leaves no thread behind, whoever ends up dropping the last
// reference. (Shutting a UDP descriptor down does not end a pending receive
// on Linux: the wait reports it readable, the receive finds nothing, and
// waits again.)
#ifndef NSWEBSERVERUDPSOCKET_H
#define NSWEBSERVERUDPSOCKET_H

#include <prio.h>
#include <prthread.h>

#include "mozilla/Mutex.h"
#include "nsCOMPtr.h"
#include "nsIEventTarget.h"
#include "nsIWebserverUDPMessage.h"
#include "nsIWebserverUDPSocket.h"
#include "nsIWebserverUDPSocketListener.h"
#include "nsString.h"

class nsWebserverUDPSocket final : public nsIWebserverUDPSocket {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERUDPSOCKET

  explicit nsWebserverUDPSocket(bool aIPv6);

  // The group to join; takes effect at InitWithAddress when its family is
  // the address's.
  nsresult SetMulticastAddr(PRNetAddr aGroup);

  // One more user of the descriptor (a send, the receive thread); null when
  // the socket is closed or not bound. Every non-null result is paired with
  // ReleaseFD_Locked.
  PRFileDesc* AcquireFD();
  void ReleaseFD_Locked();

  // Steps of the receive machinery.
  nsresult DeliverPacket(nsIWebserverUDPSocket* aSocket, nsIWebserverUDPMessage* aMessage);
  void FinishListening();

  // The largest datagram delivered; longer ones arrive cut to this size.
  static constexpr uint32_t kMaxDatagramSize = 1500;
  static constexpr uint32_t kReceiveThreadStackSize = 32768;
  // Shows in the system's thread list (and lets tests find leftovers).
  static constexpr const char* kReceiveThreadName = "UDP receive";

 private:
  ~nsWebserverUDPSocket();

  static void ReceiveThreadFunc(void* aArg);
  void ReceiveLoop();
  // Closes the descriptor once nobody uses it; under the lock.
  void CloseFDIfUnusedLocked();
  // Joins the receive thread, unless called on it.
  void JoinReceiveThread(PRThread* aThread);

  mozilla::Mutex mLock;
  // Guarded by mLock.
  PRFileDesc* mFD = nullptr;
  uint32_t mFDUsers = 0;
  nsCOMPtr<nsIWebserverUDPSocketListener> mListener;
  nsCOMPtr<nsIEventTarget> mTarget;
  bool mClosed = false;
  PRThread* mThread = nullptr;
  // Made by AsyncListen, set by Close, destroyed once the thread is joined.
  PRFileDesc* mWakeEvent = nullptr;

  // Written before the receive thread starts, or by it alone.
  PRNetAddr mAddress{};
  nsresult mStatus = NS_OK;
  const bool mIPv6;
  bool mHasGroup = false;
  PRNetAddr mGroup{};
};

// One received datagram.
class nsWebserverUDPMessage final : public nsIWebserverUDPMessage {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERUDPMESSAGE

  nsWebserverUDPMessage(const PRNetAddr* aFrom, nsIOutputStream* aStream, const nsACString& aData);

 private:
  virtual ~nsWebserverUDPMessage() = default;

  PRNetAddr mFrom;
  nsCOMPtr<nsIOutputStream> mStream;
  nsCString mData;
};

#endif
