// The server's one watcher of connections that no worker serves: kept-alive
// connections between requests, and new ones before their first request.
// One thread waits on all of them (epoll), and sleeps until a connection
// reports or the earliest deadline comes; with nothing parked it sleeps
// until something is. A connection goes back to the server when its next
// request head has arrived whole (read ahead into the connection's own
// buffer, a TLS connection's handshake done on the way), and is closed
// when it stays silent past its idle time, trickles a head past the head
// time, or ends. The server hands the ready ones to workers, so that a
// worker is only held while a request is served.
#ifndef WEBSERVER_IDLE_IDLEPOLLER_H
#define WEBSERVER_IDLE_IDLEPOLLER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mozilla/RefPtr.h"
#include "nscore.h"

class nsWebserverRunnable;
struct epoll_event;

namespace vemto::webserver {

// What a parked connection waits for, and how long.
struct ParkTerms {
  uint32_t idleMs = 0;     // how long it may stay silent
  uint32_t headMs = 0;     // how long a head may take from its first byte
  bool wholeHead = false;  // ready once a whole head is in, else at its first byte
  // Instead: ready once this many bytes are in (a request body), or once
  // they come too slowly (the server's reader then tells the client): in
  // `idleMs`, or at `bodyRate` bytes a second on average after that.
  uint32_t bodyBytes = 0;
  uint32_t bodyRate = 0;
  // Instead: ready once the client takes more of an answer, within `idleMs`.
  bool forOutput = false;
};

// What became of a connection given to the poller.
enum class Parking {
  Watched,
  Refused,       // it cannot be watched (no descriptor, no thread): the caller closes it
  NoBodyBudget,  // its body would pass the bytes gathered at once: a worker reads it
};

class IdlePoller {
 public:
  // The most request-body bytes gathered for all parked connections at
  // once (a body's full length counts from its park): without a bound,
  // anonymous clients could make the poller hold every connection's
  // largest body in memory.
  static constexpr size_t kBodyBytesBudget = 16u << 20;

  // Called on the poller's thread, with no lock of the poller held, for
  // each connection whose next request is there.
  using ReadyFunction = std::function<void(RefPtr<nsWebserverRunnable>, uint16_t port)>;

  // `count` follows the number of connections watched, for readers that
  // take no lock.
  IdlePoller(ReadyFunction ready, std::atomic<size_t>& count);
  // Stops the thread and closes every connection still parked.
  ~IdlePoller();
  IdlePoller(const IdlePoller&) = delete;
  IdlePoller& operator=(const IdlePoller&) = delete;

  // Watches the job's connection on the given terms.
  Parking Park(nsWebserverRunnable* job, uint16_t port, const ParkTerms& terms);
  // Closes the parked connections of one listening port.
  void CloseOfPort(uint16_t port);
  // Without waiting: the connections whose request is there now, taken out
  // for the caller to serve (a worker that would otherwise go idle while
  // the poller's thread is woken for them); those that ended are closed.
  void TakeReady(std::vector<std::pair<RefPtr<nsWebserverRunnable>, uint16_t>>& ready);

 private:
  static constexpr int64_t kNever = INT64_MAX;
  static constexpr int64_t kAwake = INT64_MIN;

  struct Entry {
    RefPtr<nsWebserverRunnable> job;
    int fd = -1;
    uint16_t port = 0;
    ParkTerms terms;
    int64_t parked = 0;        // monotonic ms
    int64_t idleDeadline = 0;  // no byte by then closes it (a body: serves it)
    int64_t headDeadline = 0;  // 0 until a head's first byte arrived
    int64_t Deadline() const { return headDeadline ? headDeadline : idleDeadline; }
  };
  struct Outcome {
    RefPtr<nsWebserverRunnable> job;
    uint16_t port;
    nsresult closeReason;  // NS_OK with `ready`: serve; otherwise close
    bool ready;
  };

  bool StartLocked();
  void Forget(std::unordered_map<uint64_t, Entry>::iterator entry);
  void Run();
  // Decides about one entry that reported; true when it leaves.
  bool TakeInput(Entry& entry, int64_t now, std::vector<Outcome>& out);
  // Watches the entry (EPOLL_CTL_ADD or _MOD) for its next report; false
  // with errno when epoll refuses.
  bool WatchLocked(uint64_t id, const Entry& entry, int operation);
  // The entries epoll reported, with mLock held: served, ended or watched
  // again.
  void TakeEventsLocked(const epoll_event* events, int count, int64_t now,
                        std::vector<Outcome>& out);
  // Closes the entries past their deadline, and finds the next deadline.
  void ExpireLocked(int64_t now, std::vector<Outcome>& out);
  // When a body gathered for the entry is too slow, `held` bytes in.
  static int64_t BodyDeadline(const Entry& entry, size_t held);
  // An entry's deadline is now `deadline`: the thread wakes for it.
  void WatchDeadlineLocked(int64_t deadline);
  void Deliver(std::vector<Outcome>& out);

  const ReadyFunction mReady;
  std::atomic<size_t>& mCount;
  std::mutex mLock;
  std::unordered_map<uint64_t, Entry> mEntries;  // guarded by mLock
  uint64_t mNextId = 1;                          // guarded by mLock
  // The body bytes the parked entries wait for; guarded by mLock.
  size_t mBodyBytes = 0;
  bool mStopping = false;  // guarded by mLock
  // No entry's deadline is earlier (one may be later: the thread then
  // wakes for nothing once and looks again); guarded by mLock.
  int64_t mWakeAt = kNever;
  // What the thread's wait ends at, kNever for no end, kAwake while it is
  // not waiting (it looks at mWakeAt before it waits); guarded by mLock.
  int64_t mSleepingUntil = kAwake;
  int mEpoll = -1;
  int mWake = -1;  // an eventfd that ends the thread's wait
  std::thread mThread;
};

}  // namespace vemto::webserver

#endif
