// Who a client is, and the workers one client may hold for bodies that come
// in on them.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <thread>
#include <vector>

#include "loop/BodyWorkerLimit.h"
#include "loop/ClientAddress.h"

namespace vemto::httpengine {
namespace {

mozilla::net::NetAddr Inet(const char* text) {
  mozilla::net::NetAddr address{};
  address.inet.family = mozilla::net::kNetAddrFamilyInet;
  inet_pton(AF_INET, text, &address.inet.ip);
  return address;
}

mozilla::net::NetAddr Inet6(const char* text) {
  mozilla::net::NetAddr address{};
  address.inet6.family = mozilla::net::kNetAddrFamilyInet6;
  inet_pton(AF_INET6, text, address.inet6.ip);
  return address;
}

TEST(BodyWorkerLimitTest, OneAddressMayHoldAQuarterOfTheWorkersAndAtLeastOne) {
  const struct {
    uint32_t maxThreads, limit;
  } cases[] = {{0, 1}, {1, 1}, {7, 1}, {8, 2}, {32, 8}, {35, 8}, {128, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxThreads);
    EXPECT_EQ(c.limit, BodyWorkerLimit::LimitFor(c.maxThreads));
  }
}

TEST(ClientAddressTest, AnIPv4ClientIsOneWhicheverWayItCame) {
  EXPECT_EQ(ClientAddressOf(Inet("192.0.2.7")), ClientAddressOf(Inet6("::ffff:192.0.2.7")));
  EXPECT_NE(ClientAddressOf(Inet("127.0.0.1")), ClientAddressOf(Inet6("::1")));
}

// A host given an IPv6 /64 may take any address in it: the addresses of one
// /64 are one client, and IPv4 clients (mapped ones included) are not merged
// by any prefix.
TEST(ClientAddressTest, AnIPv6ClientIsItsSlash64) {
  const struct {
    mozilla::net::NetAddr a, b;
    bool same;
  } cases[] = {
      {Inet6("2001:db8:1:2::1"), Inet6("2001:db8:1:2:ffff:ffff:ffff:ffff"), true},
      {Inet6("2001:db8:1:2::1"), Inet6("2001:db8:1:2:8000::"), true},
      {Inet6("fe80::1"), Inet6("fe80::a:b:c:d"), true},
      {Inet6("2001:db8:1:2::1"), Inet6("2001:db8:1:3::1"), false},
      {Inet6("2001:db8:1:2::1"), Inet6("2001:db9:1:2::1"), false},
      {Inet("192.0.2.7"), Inet("192.0.2.8"), false},
      {Inet6("::ffff:192.0.2.7"), Inet6("::ffff:192.0.2.8"), false},
      {Inet6("::ffff:192.0.2.7"), Inet6("::1"), false},
      {Inet("0.0.0.1"), Inet6("::1"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(c.same, ClientAddressOf(c.a) == ClientAddressOf(c.b));
  }
  // What the lock table and the worker share are keyed by: the /64 with
  // the rest cleared, an IPv4 address whole.
  const ClientAddress network = ClientAddressOf(Inet6("2001:db8:1:2:3:4:5:6"));
  EXPECT_EQ(ClientAddressOf(Inet6("2001:db8:1:2::")), network);
  const ClientAddress mapped = ClientAddressOf(Inet("192.0.2.7"));
  EXPECT_EQ((ClientAddress{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7}), mapped);
}

TEST(BodyWorkerLimitTest, EachAddressCountsItsOwnHoldsUntilTheyAreGivenBack) {
  BodyWorkerLimit limit;
  const auto a = ClientAddressOf(Inet6("::1"));
  const auto b = ClientAddressOf(Inet("127.0.0.1"));
  {
    BodyWorkerHold first(limit), second(limit), third(limit), other(limit);
    EXPECT_TRUE(first.Take(a, 2));
    // A hold taken again is still one.
    EXPECT_TRUE(first.Take(a, 2));
    EXPECT_TRUE(second.Take(a, 2));
    EXPECT_FALSE(third.Take(a, 2));
    // Another address is not held back by the first one's holds.
    EXPECT_TRUE(other.Take(b, 2));
    EXPECT_EQ(2u, limit.Held(a));
    first.Release();
    first.Release();
    EXPECT_EQ(1u, limit.Held(a));
    EXPECT_TRUE(third.Take(a, 2));
    EXPECT_EQ(2u, limit.Held(a));
  }
  // Gone with their requests.
  EXPECT_EQ(0u, limit.Held(a));
  EXPECT_EQ(0u, limit.Held(b));
}

TEST(BodyWorkerLimitTest, WorkersTakingAndGivingBackAtOnceNeverPassTheLimit) {
  BodyWorkerLimit limit;
  const auto address = ClientAddressOf(Inet("192.0.2.1"));
  constexpr uint32_t kLimit = 3;
  std::atomic<uint32_t> holding{0};
  std::atomic<bool> passed{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        BodyWorkerHold hold(limit);
        if (!hold.Take(address, kLimit)) continue;
        if (++holding > kLimit) passed = true;
        --holding;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_FALSE(passed);
  EXPECT_EQ(0u, limit.Held(address));
}

}  // namespace
}  // namespace vemto::httpengine
