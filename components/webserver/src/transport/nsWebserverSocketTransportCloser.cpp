#include "transport/nsWebserverSocketTransportCloser.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vemto::webserver {

namespace {

struct Waiting {
  PRFileDesc* fd;
  PRIntervalTime start;
  PRIntervalTime wait;
};

// New entries wait here until the closing thread takes them over. The state
// lives for the whole process (never destroyed), so a closing thread still
// running at exit never touches a destroyed mutex.
struct Shared {
  std::mutex lock;
  std::vector<Waiting> incoming;
  bool threadRunning = false;
};

Shared& TheShared() {
  static Shared* shared = new Shared;
  return *shared;
}

// Slice of one poll: new entries are picked up at least this often.
const PRIntervalTime kPollSlice = PR_MillisecondsToInterval(100);

PRIntervalTime Remaining(const Waiting& entry, PRIntervalTime now) {
  PRIntervalTime elapsed = PRIntervalTime(now - entry.start);
  return elapsed >= entry.wait ? 0 : entry.wait - elapsed;
}

void ClosingThread() {
  Shared& shared = TheShared();
  std::vector<Waiting> mine;
  std::vector<PRPollDesc> polls;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(shared.lock);
      mine.insert(mine.end(), shared.incoming.begin(), shared.incoming.end());
      shared.incoming.clear();
      if (mine.empty()) {
        // Decided under the lock, so an entry added now starts a new thread.
        shared.threadRunning = false;
        return;
      }
    }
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
      if (polls[i].out_flags != 0 || Remaining(mine[i], now) == 0) {
        PR_Close(mine[i].fd);
      } else {
        mine[kept++] = mine[i];
      }
    }
    mine.resize(kept);
  }
}

}  // namespace

void CloseAfterPeer(PRFileDesc* fd, PRIntervalTime wait) {
  Shared& shared = TheShared();
  std::lock_guard<std::mutex> guard(shared.lock);
  shared.incoming.push_back({fd, PR_IntervalNow(), wait});
  if (shared.threadRunning) return;
  try {
    std::thread(ClosingThread).detach();
    shared.threadRunning = true;
  } catch (const std::system_error&) {
    // No thread to wait with: close now rather than keep the descriptor.
    shared.incoming.pop_back();
    PR_Close(fd);
  }
}

}  // namespace vemto::webserver
