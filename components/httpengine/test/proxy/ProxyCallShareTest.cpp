// The forwarding proxy's share of the workers: how many calls may be in
// flight, and that callers taking and giving back places at once never pass
// it.
#include "proxy/ProxyCallShare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace vemto::httpengine {
namespace {

// The limit is half the thread count rounded down, but never below one: 3 threads give 1, 65535
// give 32767, and even 0 gives 1, so that a call can still go through.
TEST(ProxyCallShareTest, HalfOfTheWorkersAndAtLeastOne) {
  struct Case {
    uint32_t maxThreads;
    uint32_t limit;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{8, 4}, Case{32, 16},
                        Case{65535, 32767}}) {
    SCOPED_TRACE(c.maxThreads);
    EXPECT_EQ(c.limit, ProxyCallShare::LimitFor(c.maxThreads));
  }
}

TEST(ProxyCallShareTest, APlaceIsHeldUntilItsSlotGoes) {
  ProxyCallShare share;
  auto first = share.TryTake(2);
  auto second = share.TryTake(2);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(share.TryTake(2));
  EXPECT_EQ(2u, share.InFlight());
  // Destroying the slot is what gives the place back; nothing else is called to release it.
  first.reset();
  EXPECT_EQ(1u, share.InFlight());
  EXPECT_TRUE(share.TryTake(2));
  EXPECT_EQ(1u, share.InFlight()) << "the slot taken above went at once";
}

TEST(ProxyCallShareTest, CallsTakingAndGivingBackAtOnceNeverPassTheLimit) {
  ProxyCallShare share;
  constexpr uint32_t kLimit = 3;
  // Counted by the test itself, so that the limit is checked without relying on the share's own
  // count.
  std::atomic<uint32_t> holding{0};
  std::atomic<bool> passed{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        std::unique_ptr<ProxyCallShare::Slot> slot = share.TryTake(kLimit);
        if (!slot) continue;
        // Raised after the place is taken and lowered before the slot goes at the end of the
        // round, so this count can only lag behind the places held; reading 4 here would prove
        // that more than 3 were out.
        if (++holding > kLimit) passed = true;
        --holding;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_FALSE(passed);
  EXPECT_EQ(0u, share.InFlight());
}

}  // namespace
}  // namespace vemto::httpengine
