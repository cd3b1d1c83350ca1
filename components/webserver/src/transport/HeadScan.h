// Where a request head ends in bytes that arrive in pieces: at the empty
// line after the request line, empty lines before the request line being
// no part of it. Each byte is looked at once, however the head trickles in.
#ifndef WEBSERVER_TRANSPORT_HEADSCAN_H
#define WEBSERVER_TRANSPORT_HEADSCAN_H

#include <cstddef>
#include <string_view>

namespace vemto::webserver {

class HeadScan {
 public:
  // Starts again at the first byte of what is looked at next.
  void Reset() { *this = HeadScan(); }
  // `bytes`: everything since the last Reset, those already looked at
  // included. True once a head has ended in them.
  bool Ended(std::string_view bytes);

 private:
  size_t mScanned = 0;
  bool mInRequest = false;  // a byte other than a line end has come
  bool mEnded = false;
};

}  // namespace vemto::webserver

#endif
