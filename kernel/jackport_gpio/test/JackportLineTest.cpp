// The jack line's decisions on a virtual clock: when edges are told to
// pollers of the line, with and without the debounce filter, and how a stop
// or a signal ends the loop.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <vector>

#include "jackport_line.h"

namespace {

struct Edge {
  unsigned atMs;
  int level;  // the input's level after the edge
};

struct Notification {
  unsigned atMs;
  int value;  // the cached value when pollers were told
  bool operator==(const Notification&) const = default;
};

void PrintTo(const Notification& n, std::ostream* os) {
  *os << "{" << n.atMs << " ms, value " << n.value << "}";
}

// A jack input on a virtual clock. A wait consumes an edge counted earlier,
// or moves the clock to the next edge, stop or signal, or to its time-out.
class VirtualJack {
 public:
  VirtualJack(int level, std::vector<Edge> edges) : level_(level), edges_(std::move(edges)) {
    line.ops = &kOps;
    line.ctx = this;
  }

  void StopAt(unsigned ms) { stopAt_ = ms; }
  void InterruptAt(unsigned ms) { interruptAt_ = ms; }
  void SetLevel(int level) { level_ = level; }

  jackport_loop_end Run(jackport_filter_mode mode, unsigned periodMs = 100) {
    return jackport_line_notify_loop(&line, mode, periodMs);
  }

  jackport_line line{};
  std::vector<Notification> notifications;
  unsigned now = 0;
  int starts = 0;

 private:
  static VirtualJack& Of(void* ctx) { return *static_cast<VirtualJack*>(ctx); }

  static jackport_wait_result WaitEdge(void* ctx, unsigned timeoutMs) {
    VirtualJack& jack = Of(ctx);
    EXPECT_FALSE(jack.ended_) << "waited again after the wait that ended the loop";
    if (jack.pending_ > 0) {
      --jack.pending_;
      return JACKPORT_WAIT_EDGE;
    }
    std::optional<unsigned> deadline;
    if (timeoutMs != JACKPORT_WAIT_NO_TIMEOUT) deadline = jack.now + timeoutMs;
    unsigned nextEdge = jack.next_ < jack.edges_.size() ? jack.edges_[jack.next_].atMs : UINT_MAX;
    unsigned stop = jack.stopAt_.value_or(UINT_MAX);
    unsigned signal = jack.interruptAt_.value_or(UINT_MAX);
    unsigned event = std::min({nextEdge, stop, signal});
    if (event == UINT_MAX && !deadline) {
      ADD_FAILURE() << "waits for ever at " << jack.now << " ms";
      jack.ended_ = true;
      return JACKPORT_WAIT_STOPPED;
    }
    if (deadline && event > *deadline) {
      jack.now = *deadline;
      return JACKPORT_WAIT_TIMEOUT;
    }
    jack.now = event;
    if (event == stop || event == signal) {
      jack.ended_ = true;
      return event == stop ? JACKPORT_WAIT_STOPPED : JACKPORT_WAIT_INTERRUPTED;
    }
    // Every edge up to now has happened: each is counted once.
    while (jack.next_ < jack.edges_.size() && jack.edges_[jack.next_].atMs <= jack.now) {
      jack.level_ = jack.edges_[jack.next_++].level;
      ++jack.pending_;
    }
    --jack.pending_;
    return JACKPORT_WAIT_EDGE;
  }

  static int ReadLevel(void* ctx) { return Of(ctx).level_; }

  static void Lock(void* ctx) {
    EXPECT_FALSE(Of(ctx).locked_) << "value lock taken twice";
    Of(ctx).locked_ = true;
  }

  static void Unlock(void* ctx) {
    EXPECT_TRUE(Of(ctx).locked_) << "value lock released but not held";
    Of(ctx).locked_ = false;
  }

  static void Notify(void* ctx) {
    VirtualJack& jack = Of(ctx);
    EXPECT_FALSE(jack.locked_) << "notified under the value lock";
    jack.notifications.push_back({jack.now, jack.line.value});
  }

  static void Start(void* ctx) { ++Of(ctx).starts; }

  static constexpr jackport_line_ops kOps = {WaitEdge, ReadLevel, Lock, Unlock, Notify, Start};

  int level_;
  std::vector<Edge> edges_;
  size_t next_ = 0;
  unsigned pending_ = 0;
  std::optional<unsigned> stopAt_;
  std::optional<unsigned> interruptAt_;
  bool locked_ = false;
  bool ended_ = false;
};

// Ten edges 5 ms apart, from level 0, ending at the given level.
std::vector<Edge> Burst(unsigned startMs, int finalLevel) {
  std::vector<Edge> edges;
  for (int i = 0; i < 10; ++i) edges.push_back({startMs + 5U * i, i % 2 == 0 ? 1 : 0});
  edges.back().level = finalLevel;
  return edges;
}

TEST(JackportFilterTest, QuietTimeIsClampedToItsBounds) {
  const struct {
    unsigned in, out;
  } cases[] = {{0, 1},
               {1, 1},
               {100000, 100000},
               {10000000, 10000000},
               {10000001, 10000000},
               {20000000, 10000000},
               {UINT_MAX, 10000000}};
  for (const auto& c : cases) EXPECT_EQ(jackport_clamp_df_time_us(c.in), c.out) << c.in;
}

TEST(JackportFilterTest, ModeAndPeriodFollowTheSettings) {
  const struct {
    unsigned short enable;
    unsigned timeUs;
    jackport_filter_mode mode;
    unsigned periodMs;
  } cases[] = {
      {1, 100000, JACKPORT_FILTER_SOFTWARE, 100}, {1, 7936, JACKPORT_FILTER_SOFTWARE, 8},
      {1, 9999, JACKPORT_FILTER_SOFTWARE, 9},     {1, 10000000, JACKPORT_FILTER_SOFTWARE, 10000},
      {1, 7935, JACKPORT_FILTER_TOO_SHORT, 8},    {1, 5000, JACKPORT_FILTER_TOO_SHORT, 8},
      {1, 1, JACKPORT_FILTER_TOO_SHORT, 8},       {0, 100000, JACKPORT_FILTER_OFF, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jackport_choose_filter(c.enable, c.timeUs), c.mode) << c.enable << " " << c.timeUs;
    EXPECT_EQ(jackport_debounce_period_ms(c.timeUs), c.periodMs) << c.timeUs;
  }
}

TEST(JackportReadTest, FirstReadTakesTheLevelAndStartsTheLoopOnce) {
  VirtualJack jack(1, {});
  EXPECT_EQ(jackport_line_read(&jack.line), 1);
  EXPECT_EQ(jack.starts, 1);

  // Later reads give the cached value, which the loop keeps: it caches the
  // level as it begins.
  jack.SetLevel(0);
  EXPECT_EQ(jackport_line_read(&jack.line), 1);
  jack.StopAt(5);
  EXPECT_EQ(jack.Run(JACKPORT_FILTER_SOFTWARE), JACKPORT_END_STOPPED);
  EXPECT_EQ(jackport_line_read(&jack.line), 0);
  EXPECT_EQ(jack.starts, 1);
}

TEST(JackportDebounceTest, BurstIsToldOnceAfterQuietTimeWhenLevelChanged) {
  const struct {
    const char* name;
    std::vector<Edge> edges;
    std::vector<Notification> told;
  } cases[] = {
      {"ten edges ending high", Burst(0, 1), {{145, 1}}},
      {"ten edges ending where they began", Burst(0, 0), {}},
      {"quiet time runs from the last edge", {{0, 1}, {99, 0}, {198, 1}}, {{298, 1}}},
      {"two bursts",
       [] {
         auto edges = Burst(0, 1);
         for (Edge e : Burst(500, 1)) edges.push_back({e.atMs, 1 - e.level});
         return edges;
       }(),
       {{145, 1}, {645, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualJack jack(0, c.edges);
    jack.StopAt(2000);
    EXPECT_EQ(jack.Run(JACKPORT_FILTER_SOFTWARE, 100), JACKPORT_END_STOPPED);
    EXPECT_EQ(jack.notifications, c.told);
  }
}

TEST(JackportEachEdgeTest, EveryEdgeIsToldChangedOrNot) {
  // Settings with no software filter: off, and a quiet time too short for it.
  const struct {
    unsigned short enable;
    unsigned timeUs;
  } settings[] = {{0, 100000}, {1, 5000}};
  for (const auto& s : settings) {
    SCOPED_TRACE(s.timeUs);
    jackport_filter_mode mode = jackport_choose_filter(s.enable, s.timeUs);
    VirtualJack jack(0, {{10, 1}, {20, 1}, {30, 0}, {40, 1}, {40, 0}});
    jack.StopAt(100);
    EXPECT_EQ(jack.Run(mode, jackport_debounce_period_ms(s.timeUs)), JACKPORT_END_STOPPED);
    // Two edges at once are two notifications, both of the level after them.
    EXPECT_EQ(jack.notifications,
              (std::vector<Notification>{{10, 1}, {20, 1}, {30, 0}, {40, 0}, {40, 0}}));
  }
}

TEST(JackportEndTest, StopOrSignalEndsTheLoopDuringItsWait) {
  const struct {
    const char* name;
    jackport_filter_mode mode;
    std::vector<Edge> edges;
    bool signal;  // else a stop
    unsigned atMs;
    jackport_loop_end end;
  } cases[] = {
      {"stop before a burst", JACKPORT_FILTER_SOFTWARE, {}, false, 30, JACKPORT_END_STOPPED},
      {"stop in a burst's quiet time",
       JACKPORT_FILTER_SOFTWARE,
       {{10, 1}},
       false,
       50,
       JACKPORT_END_STOPPED},
      {"stop without filter", JACKPORT_FILTER_OFF, {}, false, 30, JACKPORT_END_STOPPED},
      {"signal before a burst",
       JACKPORT_FILTER_SOFTWARE,
       {},
       true,
       30,
       JACKPORT_END_INTERRUPTED_FIRST},
      {"signal in a burst's quiet time",
       JACKPORT_FILTER_SOFTWARE,
       {{10, 1}},
       true,
       50,
       JACKPORT_END_INTERRUPTED_TIMED},
      {"signal without filter", JACKPORT_FILTER_OFF, {}, true, 30, JACKPORT_END_INTERRUPTED_PLAIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualJack jack(0, c.edges);
    if (c.signal)
      jack.InterruptAt(c.atMs);
    else
      jack.StopAt(c.atMs);
    EXPECT_EQ(jack.Run(c.mode, 100), c.end);
    // At once: no further wait (the jack checks), no time-out waited out, and
    // the burst cut short is not told.
    EXPECT_EQ(jack.now, c.atMs);
    EXPECT_TRUE(jack.notifications.empty());
  }
}

}  // namespace
