// The connection's socket stream as the request loop reads it, with the
// limits that keep a slow client from holding a worker thread: a request
// head must be complete within a deadline counted from its start, and a
// body must keep up a minimum rate (it may take kBodyGraceSeconds, then at
// least kBodyMinimumRate bytes a second on average). Outside a head and a
// body it reads the socket as it is.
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

  static constexpr int64_t kBodyGraceSeconds = 10;
  static constexpr uint64_t kBodyMinimumRate = 1024;

  explicit nsHttpdHeadDeadlineStream(nsIWebserverInputStream* socket) : mSocket(socket) {}

  // From now on, reads fail with NS_ERROR_NET_TIMEOUT once `seconds` have
  // passed without the data they wait for. `socketReady`: the caller has
  // just seen a byte waiting on the socket, so the first read needs no wait.
  void StartHead(uint32_t seconds, bool socketReady);
  void EndHead() { mHeadDeadline = 0; }

  // A body begins: reads fail with NS_ERROR_NET_TIMEOUT once the client
  // falls below the minimum rate.
  void StartBody();
  void EndBody();
  // The body was cut off for coming too slowly.
  bool BodyTimedOut() const { return mBodyTimedOut; }

 private:
  ~nsHttpdHeadDeadlineStream() = default;
  nsresult ReadBody(char* buffer, uint32_t count, uint32_t* read);
  // A body's read of what is there, counted for its rate.
  nsresult ReadCounted(char* buffer, uint32_t count, uint32_t* read);

  nsCOMPtr<nsIWebserverInputStream> mSocket;
  int64_t mHeadDeadline = 0;  // monotonic milliseconds; 0 outside a head
  bool mSocketReady = false;
  int64_t mBodyStart = 0;  // monotonic milliseconds; 0 outside a body
  uint64_t mBodyReceived = 0;
  bool mBodyTimedOut = false;
};

#endif
