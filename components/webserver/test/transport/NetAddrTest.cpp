/*
 * Converts addresses from NSPR's form to Mozilla's NetAddr and, where the family is supported,
 * back again, then compares the two ends. Internet addresses must keep family, address and port.
 * Local paths must keep their text and a terminator, and a family outside these must come out as
 * unspecified.
 */
#include <gtest/gtest.h>
#include <prnetdb.h>

#include <cstring>

#include "vemto/NetAddr.h"

using mozilla::net::NetAddr;

namespace {

PRNetAddr FromString(const char* text, PRUint16 port) {
  PRNetAddr addr;
  EXPECT_EQ(PR_SUCCESS, PR_StringToNetAddr(text, &addr));
  PR_NetAddrInetPort(&addr) = PR_htons(port);
  return addr;
}

}  // namespace

TEST(NetAddr, InternetAddressesSurviveTheRoundTrip) {
  for (const char* text : {"127.0.0.1", "192.0.2.7", "::1", "fe80::1234:5678"}) {
    SCOPED_TRACE(text);
    PRNetAddr original = FromString(text, 8443);
    if (original.raw.family == PR_AF_INET6) {
      // Non-zero values, because a conversion that dropped either field and left zero would
      // otherwise pass unnoticed.
      original.ipv6.flowinfo = 0x12345;
      original.ipv6.scope_id = 3;
    }
    NetAddr converted;
    mozilla::net::PRNetAddrToNetAddr(&original, &converted);
    EXPECT_EQ(original.raw.family, converted.raw.family);
    PRNetAddr back;
    mozilla::net::NetAddrToPRNetAddr(&converted, &back);
    EXPECT_EQ(original.raw.family, back.raw.family);
    EXPECT_EQ(8443, PR_ntohs(PR_NetAddrInetPort(&back)));
    if (original.raw.family == PR_AF_INET6) {
      EXPECT_EQ(0, memcmp(&original.ipv6.ip, &back.ipv6.ip, sizeof back.ipv6.ip));
      EXPECT_EQ(original.ipv6.flowinfo, back.ipv6.flowinfo);
      EXPECT_EQ(original.ipv6.scope_id, back.ipv6.scope_id);
    } else {
      EXPECT_EQ(original.inet.ip, back.inet.ip);
    }
  }
}

TEST(NetAddr, LocalPathsStayTerminated) {
  PRNetAddr local;
  memset(&local, 0, sizeof local);
  local.local.family = PR_AF_LOCAL;
  // A path that fills the whole NSPR buffer without a terminator.
  memset(local.local.path, 'p', sizeof local.local.path);
  NetAddr converted;
  mozilla::net::PRNetAddrToNetAddr(&local, &converted);
  // strnlen gives the full buffer size when no terminator is found, so a result of one less proves
  // that the path was cut to make room for it.
  EXPECT_EQ(mozilla::net::kNetAddrLocalPathSize - 1,
            strnlen(converted.local.path, sizeof converted.local.path));

  strcpy(local.local.path, "/tmp/a-socket");
  mozilla::net::PRNetAddrToNetAddr(&local, &converted);
  PRNetAddr back;
  mozilla::net::NetAddrToPRNetAddr(&converted, &back);
  EXPECT_EQ(PR_AF_LOCAL, back.raw.family);
  EXPECT_STREQ("/tmp/a-socket", back.local.path);
}

TEST(NetAddr, OtherFamiliesBecomeUnspecified) {
  PRNetAddr odd;
  memset(&odd, 0xAB, sizeof odd);
  // Set after the fill, which would overwrite the family too.
  odd.raw.family = 77;
  NetAddr converted;
  mozilla::net::PRNetAddrToNetAddr(&odd, &converted);
  EXPECT_EQ(mozilla::net::kNetAddrFamilyUnspecified, converted.raw.family);
}
