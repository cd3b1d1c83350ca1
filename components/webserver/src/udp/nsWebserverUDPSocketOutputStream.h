// The reply stream of a received datagram: each write leaves as one
// datagram from the receiving socket to the sender.
#ifndef NSWEBSERVERUDPSOCKETOUTPUTSTREAM_H
#define NSWEBSERVERUDPSOCKETOUTPUTSTREAM_H

#include <prio.h>

#include <atomic>

#include "mozilla/RefPtr.h"
#include "nsIWebserverOutputStream.h"

class nsWebserverUDPSocket;

class nsWebserverUDPSocketOutputStream final : public nsIWebserverOutputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM
  NS_DECL_NSIWEBSERVEROUTPUTSTREAM

  nsWebserverUDPSocketOutputStream(nsWebserverUDPSocket* aSocket, const PRNetAddr* aDestination);

 private:
  ~nsWebserverUDPSocketOutputStream() = default;

  PRNetAddr mDestination;
  // Written by Close, read by writers on other threads.
  std::atomic<bool> mClosed{false};
  RefPtr<nsWebserverUDPSocket> mSocket;
};

#endif
