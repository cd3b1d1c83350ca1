// Real sockets on 127.0.0.1 and ::1 for the listener and transport tests.
#ifndef SOCKETTESTSUPPORT_H
#define SOCKETTESTSUPPORT_H

#include <gtest/gtest.h>
#include <prio.h>

#include <memory>
#include <string>

#include "mozilla/RefPtr.h"
#include "transport/nsWebserverSocketTransport.h"

namespace sockettest {

// Brings the component model up (preferences included) for one test.
class ComponentModelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Closes an NSPR descriptor when it goes out of scope.
struct FdCloser {
  void operator()(PRFileDesc* fd) const {
    if (fd) PR_Close(fd);
  }
};
using UniqueFd = std::unique_ptr<PRFileDesc, FdCloser>;

// The loopback address of a family (PR_AF_INET or PR_AF_INET6) and a port in
// host byte order.
PRNetAddr Loopback(PRUint16 family, PRUint16 port);

// A blocking client connected to the loopback address of `family` at `port`.
UniqueFd Connect(PRUint16 family, PRUint16 port);

// Sends all of `text`; false when the connection failed.
bool SendAll(PRFileDesc* fd, const std::string& text);
// Reads until `count` bytes came or the stream ended or failed (5 s per read).
std::string ReceiveUpTo(PRFileDesc* fd, size_t count);

// One connected pair: the server side wrapped in a transport, the client side
// as a plain descriptor.
struct ConnectedPair {
  RefPtr<nsWebserverSocketTransport> transport;
  UniqueFd client;
  PRNetAddr clientAddr;
};
ConnectedPair MakePair(PRUint16 family, bool secure = false);

// The native descriptor of this process whose local port is `localPort` and
// whose peer port is `peerPort` (both host order), or -1.
int FindConnectedSocket(PRUint16 localPort, PRUint16 peerPort);

PRUint16 LocalPort(PRFileDesc* fd);

}  // namespace sockettest

#endif
