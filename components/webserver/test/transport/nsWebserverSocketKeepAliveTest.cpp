/*
 * Checks the keep-alive settings derived from a time-out twice against one table: first as plain
 * computed values, then as the options read back from a real TCP socket.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <private/pprio.h>
#include <sys/socket.h>

#include "SocketTestSupport.h"
#include "transport/nsWebserverSocketKeepAlive.h"

namespace {

struct Case {
  int32_t timeout;
  int32_t idle, interval, count;
};

// Seconds as the kernel takes them: idle = the time-out, a sixth of it
// between probes (at least 1), three probes; the kernel's ceiling of 32767
// seconds caps both times.
const Case kCases[] = {
    {30, 30, 5, 3},
    {1, 1, 1, 3},
    {5, 5, 1, 3},
    {6, 6, 1, 3},
    {600, 600, 100, 3},
    {32767, 32767, 5461, 3},
    {1000000, 32767, 5461, 3},
};

}  // namespace

TEST(WebserverSocketKeepAlive, ValuesFollowTheTimeoutInSeconds) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.timeout);
    vemto::webserver::KeepAliveValues values = vemto::webserver::KeepAliveValuesFor(c.timeout);
    EXPECT_EQ(c.idle, values.idleSeconds);
    // The interval is taken from the capped time: for 1000000 the idle time becomes 32767, and
    // 32767 / 6 gives 5461, where 1000000 / 6 would give 166666. For 1 the division gives 0, which
    // is raised to 1.
    EXPECT_EQ(c.interval, values.intervalSeconds);
    EXPECT_EQ(c.count, values.probeCount);
  }
}

TEST(WebserverSocketKeepAlive, TheKernelAcceptsEveryValue) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.timeout);
    // The socket is never connected, as these options can be set and read without a peer.
    sockettest::UniqueFd fd(PR_OpenTCPSocket(PR_AF_INET6));
    ASSERT_TRUE(fd);
    EXPECT_EQ(NS_OK, vemto::webserver::ApplyKeepAlive(fd.get(), c.timeout, nullptr));
    int native = PR_FileDesc2NativeHandle(fd.get());
    auto option = [&](int level, int name) {
      int value = -1;
      socklen_t length = sizeof value;
      EXPECT_EQ(0, getsockopt(native, level, name, &value, &length));
      return value;
    };
    EXPECT_NE(0, option(SOL_SOCKET, SO_KEEPALIVE));
    EXPECT_EQ(c.idle, option(IPPROTO_TCP, TCP_KEEPIDLE));
    EXPECT_EQ(c.interval, option(IPPROTO_TCP, TCP_KEEPINTVL));
    EXPECT_EQ(c.count, option(IPPROTO_TCP, TCP_KEEPCNT));
  }
}
