// One change of a path at a time: which paths cover each other, and many
// threads holding paths at once never overlap while each gets its turn.
#include "webdav/ChangeHold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using vemto::httpengine::ChangeHold;

TEST(ChangeHoldTest, APathCoversItselfWhatItHoldsAndWhatHoldsIt) {
  const struct {
    const char16_t* first;
    const char16_t* second;
    bool overlap;
  } rows[] = {
      {u"/d/x", u"/d/x", true},  {u"/d/", u"/d", true},       {u"/d/", u"/d/x", true},
      {u"/d/x", u"/d/", true},   {u"/", u"/any/thing", true}, {u"/d/x", u"/d/xy", false},
      {u"/d/x", u"/d/y", false}, {u"/dx/", u"/d/", false},    {u"/d/x/", u"/e/x/", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(NS_ConvertUTF16toUTF8(row.first).get() + std::string(" ") +
                 NS_ConvertUTF16toUTF8(row.second).get());
    EXPECT_EQ(row.overlap,
              ChangeHold::Overlap(nsDependentString(row.first), nsDependentString(row.second)));
    EXPECT_EQ(row.overlap,
              ChangeHold::Overlap(nsDependentString(row.second), nsDependentString(row.first)));
  }
}

// Threads take one or two paths of a small tree at a time (a copy's two
// ends), the root now and then; while a hold lives, no other overlapping
// one does.
TEST(ChangeHoldTest, OverlappingHoldsNeverLiveAtOnce) {
  const std::vector<nsString> paths = {u"/"_ns,   u"/a/"_ns,  u"/a/x"_ns, u"/a/y"_ns,
                                       u"/b/"_ns, u"/b/x"_ns, u"/c"_ns};
  std::mutex lock;
  std::vector<const std::vector<nsString>*> living;
  std::atomic<int> overlaps{0};
  std::atomic<int> taken{0};
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 draw{unsigned(t)};
      for (int round = 0; round < kRounds; ++round) {
        // The root rarely, as a lock transaction's commit takes it.
        const nsString& first = paths[1 + draw() % (paths.size() - 1)];
        const nsString& second =
            draw() % 50 == 0 ? paths[0] : paths[1 + draw() % (paths.size() - 1)];
        const std::vector<nsString> mine = {first, second};
        const ChangeHold hold({first, second});
        {
          std::lock_guard<std::mutex> guard(lock);
          for (const auto* other : living) {
            for (const nsString& a : mine) {
              for (const nsString& b : *other) overlaps += ChangeHold::Overlap(a, b);
            }
          }
          living.push_back(&mine);
        }
        std::this_thread::yield();
        {
          std::lock_guard<std::mutex> guard(lock);
          std::erase(living, &mine);
        }
        ++taken;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, overlaps.load());
  EXPECT_EQ(kThreads * kRounds, taken.load());
}

}  // namespace
