// The server's one watcher of connections that no worker serves: kept-alive
// connections between requests, and new ones before their first request.
// One thread waits on all of them (epoll); a connection goes back to the
// server when its next request head has arrived whole (plain connections
// are read ahead into their own buffer) or when input is there (TLS), and
// is closed when it stays silent past its idle time, trickles a head past
// the head time, or ends. The server hands the ready ones to workers, so
// that a worker is only held while a request is served.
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

class IdlePoller {
 public:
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

  // Watches the job's connection. `idleMs`: how long it may stay silent;
  // `headMs`: how long a head may take from its first byte; `wholeHead`:
  // ready once a whole head is in, else at the first byte. False when it
  // cannot be watched (no descriptor, no thread): the caller closes it.
  bool Park(nsWebserverRunnable* job, uint16_t port, uint32_t idleMs, uint32_t headMs,
            bool wholeHead);
  // Closes the parked connections of one listening port.
  void CloseOfPort(uint16_t port);
  // Without waiting: the connections whose request is there now, taken out
  // for the caller to serve (a worker that would otherwise go idle while
  // the poller's thread is woken for them); those that ended are closed.
  void TakeReady(std::vector<std::pair<RefPtr<nsWebserverRunnable>, uint16_t>>& ready);

 private:
  struct Entry {
    RefPtr<nsWebserverRunnable> job;
    int fd = -1;
    uint16_t port = 0;
    int64_t idleDeadline = 0;  // monotonic ms: no byte by then closes it
    int64_t headDeadline = 0;  // 0 until a head's first byte arrived
    uint32_t headMs = 0;
    bool wholeHead = false;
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
  // Decides about one entry that reported input; true when it leaves.
  bool TakeInput(Entry& entry, int64_t now, std::vector<Outcome>& out);
  // The entries epoll reported, with mLock held: served, ended or watched
  // again.
  void TakeEventsLocked(const epoll_event* events, int count, int64_t now,
                        std::vector<Outcome>& out);
  void ExpireLocked(int64_t now, std::vector<Outcome>& out);
  void Deliver(std::vector<Outcome>& out);

  const ReadyFunction mReady;
  std::atomic<size_t>& mCount;
  std::mutex mLock;
  std::unordered_map<uint64_t, Entry> mEntries;  // guarded by mLock
  uint64_t mNextId = 1;                          // guarded by mLock
  bool mStopping = false;                        // guarded by mLock
  int mEpoll = -1;
  int mWake = -1;  // an eventfd that ends the thread's wait
  std::thread mThread;
};

}  // namespace vemto::webserver

#endif
