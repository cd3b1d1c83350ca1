// What the server's idle poller needs of an accepted connection: a
// descriptor to watch, and a read that takes in whatever has arrived without
// blocking, kept for the connection's next reader. Plain connections read
// their next request head this way while no worker serves them; a TLS
// connection cannot be read past its records without its handshake, so it
// only reports that input is there.
#ifndef WEBSERVER_TRANSPORT_POLLABLECONNECTION_H
#define WEBSERVER_TRANSPORT_POLLABLECONNECTION_H

#include "nsISupports.h"

// {9e2b4263-9a12-4020-85f5-458e0fd0b34c}
#define WEBSERVER_POLLABLECONNECTION_IID                                           \
  {                                                                                \
    0x9e2b4263, 0x9a12, 0x4020, { 0x85, 0xf5, 0x45, 0x8e, 0x0f, 0xd0, 0xb3, 0x4c } \
  }

namespace vemto::webserver {

enum class Arrival {
  Waiting,  // nothing, or no whole head yet: keep watching
  Ready,    // a whole head is in (or input is there, for TLS): serve it
  Full,     // the read-ahead room is full without a head end: serve it
  Ended,    // the peer closed or the connection failed
};

class PollableConnection : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(WEBSERVER_POLLABLECONNECTION_IID)

  // The operating system's descriptor to watch for input; -1 when there is
  // none (closed), and the connection cannot be parked.
  virtual int PollHandle() = 0;
  // Whether bytes already read from the socket wait to be taken (a TLS
  // layer's buffered records, or the read-ahead): such a connection needs no
  // watching to be served.
  virtual bool HasBufferedInput() = 0;
  // Takes in what has arrived, without blocking; `gotBytes` tells whether
  // anything came in this time. `wholeHead`: Ready only once an empty line
  // ends what came (a request head), else at the first byte.
  virtual Arrival TakeArrived(bool wholeHead, bool* gotBytes) = 0;
};

}  // namespace vemto::webserver

#endif
