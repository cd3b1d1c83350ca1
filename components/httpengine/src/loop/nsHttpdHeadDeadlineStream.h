// The connection's socket stream as the request loop reads it: while a
// request head is being read, the head must be complete within a deadline
// counted from its first byte, so that a client trickling bytes cannot hold
// a worker thread for ever. Outside a head it reads the socket as it is.
#ifndef HTTPENGINE_LOOP_NSHTTPDHEADDEADLINESTREAM_H
#define HTTPENGINE_LOOP_NSHTTPDHEADDEADLINESTREAM_H

#include <cstdint>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIWebserverInputStream.h"

class nsHttpdHeadDeadlineStream final : public nsIInputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM

  explicit nsHttpdHeadDeadlineStream(nsIWebserverInputStream* socket) : mSocket(socket) {}

  // From now on, reads fail with NS_ERROR_NET_TIMEOUT once `seconds` have
  // passed without the data they wait for. `socketReady`: the caller has
  // just seen a byte waiting on the socket, so the first read needs no wait.
  void StartHead(uint32_t seconds, bool socketReady);
  void EndHead() { mHeadDeadline = 0; }

 private:
  ~nsHttpdHeadDeadlineStream() = default;

  nsCOMPtr<nsIWebserverInputStream> mSocket;
  int64_t mHeadDeadline = 0;  // monotonic milliseconds; 0 outside a head
  bool mSocketReady = false;
};

#endif
