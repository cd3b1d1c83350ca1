#include "transport/nsWebserverSocketTransportCloser.h"

#include <private/pprio.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "server/nsWebserver.h"

namespace vemto::webserver {

namespace {

struct Waiting {
  PRFileDesc* fd;
  PRIntervalTime start;
  PRIntervalTime wait;
  uint32_t taken = 0;  // request bytes read and dropped
};

// Request bytes a client may still send after its answer that are read and
// dropped, so that closing does not reset the connection before the client
// has read the answer.
constexpr uint32_t kDrainLimit = 1 << 20;

// The closing thread and what it shares with the closing side: made on the
// first graceful close, taken down by Shutdown.
struct Closer {
  std::mutex lock;
  std::condition_variable wake;
  std::vector<Waiting> incoming;  // guarded by lock
  // Descriptors the closer has, incoming or waited on; guarded by lock.
  size_t held = 0;
  bool stopping = false;  // guarded by lock
  std::thread thread;
};

// Guard the closer's existence. A std::mutex has nothing to destroy, so a
// close that comes during the process's exit still finds it usable.
std::mutex gCloserLock;
Closer* gCloser = nullptr;  // guarded by gCloserLock
bool gShutDown = false;     // guarded by gCloserLock

// Slice of one poll: new entries are picked up at least this often.
const PRIntervalTime kPollSlice = PR_MillisecondsToInterval(100);

PRIntervalTime Remaining(const Waiting& entry, PRIntervalTime now) {
  PRIntervalTime elapsed = PRIntervalTime(now - entry.start);
  return elapsed >= entry.wait ? 0 : entry.wait - elapsed;
}

// Reads what the peer sent without blocking; true while the peer may still
// read its answer (it sent data, within the limit), false once it closed or
// failed.
bool TakeIn(Waiting& entry, PRFileDesc* plain) {
  char scratch[16384];
  const int native = PR_FileDesc2NativeHandle(plain);
  while (entry.taken < kDrainLimit) {
    const ssize_t got = recv(native, scratch, sizeof scratch, MSG_DONTWAIT);
    if (got > 0) {
      entry.taken += uint32_t(got);
      continue;
    }
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  return false;
}

void ClosingThread(Closer* closer) {
  std::vector<Waiting> mine;
  std::vector<PRPollDesc> polls;
  size_t closed = 0;  // since the last look at what is shared
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(closer->lock);
      closer->held -= closed;
      closed = 0;
      if (mine.empty()) {
        closer->wake.wait(guard,
                          [closer] { return closer->stopping || !closer->incoming.empty(); });
      }
      mine.insert(mine.end(), closer->incoming.begin(), closer->incoming.end());
      closer->incoming.clear();
      if (closer->stopping) break;
    }
    // Real time on purpose: these deadlines bound a real peer's answer
    // inside PR_Poll, which the platform's virtual clock cannot move.
    PRIntervalTime now = PR_IntervalNow();
    PRIntervalTime timeout = kPollSlice;
    polls.clear();
    for (const Waiting& entry : mine) {
      timeout = std::min(timeout, Remaining(entry, now));
      // Polling the plain socket: a TLS layer's poll may want to write.
      PRFileDesc* lowest = PR_GetIdentitiesLayer(entry.fd, PR_NSPR_IO_LAYER);
      polls.push_back({lowest ? lowest : entry.fd, PR_POLL_READ, 0});
    }
    PR_Poll(polls.data(), PRIntn(polls.size()), timeout);
    now = PR_IntervalNow();
    size_t kept = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
      const bool answered = polls[i].out_flags != 0 && !TakeIn(mine[i], polls[i].fd);
      if (answered || Remaining(mine[i], now) == 0) {
        PR_Close(mine[i].fd);
        ++closed;
      } else {
        mine[kept++] = mine[i];
      }
    }
    mine.resize(kept);
  }
  // Stopping: nobody is left to wait for the peers.
  for (const Waiting& entry : mine) PR_Close(entry.fd);
}

// Gives `fd` to the closing thread; false when it is to be closed now: no
// thread to wait with, a stop under way, or the closer's budget spent.
bool HandOver(PRFileDesc* fd, PRIntervalTime wait) {
  std::lock_guard<std::mutex> guard(gCloserLock);
  if (gShutDown) return false;
  if (!gCloser) {
    auto closer = std::make_unique<Closer>();
    try {
      closer->thread = std::thread(ClosingThread, closer.get());
    } catch (const std::system_error&) {
      // No thread to wait with: close now rather than keep the descriptor.
      return false;
    }
    gCloser = closer.release();
  }
  {
    std::lock_guard<std::mutex> closerGuard(gCloser->lock);
    // Each waiting descriptor keeps its connection's buffers, and a client
    // that never closes its end can make them as fast as it is answered:
    // past the budget of connections that may wait, one is closed now.
    if (gCloser->held >= nsWebserver::ConnectionBudget()) return false;
    gCloser->incoming.push_back({fd, PR_IntervalNow(), wait});
    ++gCloser->held;
  }
  gCloser->wake.notify_one();
  return true;
}

}  // namespace

void CloseAfterPeer(PRFileDesc* fd, PRIntervalTime wait) {
  if (!HandOver(fd, wait)) PR_Close(fd);
}

void ShutdownCloser() {
  std::unique_ptr<Closer> closer;
  {
    std::lock_guard<std::mutex> guard(gCloserLock);
    gShutDown = true;
    closer.reset(std::exchange(gCloser, nullptr));
  }
  if (!closer) return;
  {
    std::lock_guard<std::mutex> guard(closer->lock);
    closer->stopping = true;
  }
  closer->wake.notify_one();
  closer->thread.join();
}

void ResumeCloser() {
  std::lock_guard<std::mutex> guard(gCloserLock);
  gShutDown = false;
}

}  // namespace vemto::webserver
