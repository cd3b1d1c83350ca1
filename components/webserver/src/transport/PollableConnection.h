// What the server's idle poller needs of an accepted connection: a
// descriptor to watch, and a read that takes in whatever has arrived without
// blocking, kept for the connection's next reader. Connections read their
// next request head this way while no worker serves them, a TLS connection
// its handshake first.
#ifndef WEBSERVER_TRANSPORT_POLLABLECONNECTION_H
#define WEBSERVER_TRANSPORT_POLLABLECONNECTION_H

#include <cstddef>
#include <cstdint>

#include "nsISupports.h"

// {9e2b4263-9a12-4020-85f5-458e0fd0b34c}
#define WEBSERVER_POLLABLECONNECTION_IID                                           \
  {                                                                                \
    0x9e2b4263, 0x9a12, 0x4020, { 0x85, 0xf5, 0x45, 0x8e, 0x0f, 0xd0, 0xb3, 0x4c } \
  }

namespace vemto::webserver {

enum class Arrival {
  Waiting,  // nothing, or no whole head yet: keep watching
  Ready,    // a whole head is in (or a first byte, when that is asked): serve it
  Full,     // the read-ahead room is full without a head end: serve it
  Ended,    // the peer closed or the connection failed
};

class PollableConnection : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(WEBSERVER_POLLABLECONNECTION_IID)

  // The operating system's descriptor to watch for input; -1 when there is
  // none (closed), and the connection cannot be parked.
  virtual int PollHandle() = 0;
  // Whether what was already read from the socket (the read-ahead, with
  // what a TLS layer holds of records it read) is enough to serve at once:
  // `bodyBytes` bytes when that is not 0 (a request body gathered), else a
  // whole head with `wholeHead`, else any byte. Such a connection needs no
  // watching.
  virtual bool HasBufferedRequest(bool wholeHead, uint32_t bodyBytes) = 0;
  // Takes in what has arrived, without blocking, towards the same; Ready
  // once it is there. `gotBytes` tells whether anything came in this time.
  virtual Arrival TakeArrived(bool wholeHead, uint32_t bodyBytes, bool* gotBytes) = 0;
  // How many bytes were read ahead and wait for the connection's reader.
  virtual size_t HeldBytes() = 0;
};

}  // namespace vemto::webserver

#endif
