// Packets on the serial line. Bytes are read one at a time, so that nothing
// after the module's "CMD\r\n" is taken from the hub's own reader; the last
// five bytes are watched for that line wherever it comes.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "kermit/FileOperations.h"
#include "kermit/LineWait.h"
#include "vemto/Clock.h"

namespace vemto::radiohub::kermit {

namespace {

constexpr char kCommandMode[] = "CMD\r\n";
constexpr int kCommandModeLength = 5;
// Virtual time moves by hand: look at the line this often meanwhile.
constexpr int kVirtualSliceMs = 2;

char gRecent[kCommandModeLength];  // the last bytes read, oldest first
std::atomic<uint64_t> gWaitsBegun{0};

bool SawCommandMode(unsigned char aByte) {
  std::memmove(gRecent, gRecent + 1, kCommandModeLength - 1);
  gRecent[kCommandModeLength - 1] = static_cast<char>(aByte);
  return std::memcmp(gRecent, kCommandMode, kCommandModeLength) == 0;
}

}  // namespace

int WaitForInput(int aFd, int aSeconds) {
  const int64_t deadline = vemto::clock::MonotonicMilliseconds() + int64_t(aSeconds) * 1000;
  gWaitsBegun.fetch_add(1);  // after the deadline: time moved from here on counts
  pollfd watch{aFd, POLLIN, 0};
  for (;;) {
    const int64_t left = deadline - vemto::clock::MonotonicMilliseconds();
    if (left <= 0) return 0;
    const bool isVirtual = vemto::clock::UsingVirtualTime();
    const int slice = isVirtual ? kVirtualSliceMs : static_cast<int>(left);
    const int n = poll(&watch, 1, slice);
    if (n > 0) return 1;
    if (n < 0 && errno != EINTR) return -1;
  }
}

uint64_t LineWaitsBegun() { return gWaitsBegun.load(); }

void ResetLine() { std::memset(gRecent, 0, sizeof gRecent); }

int ReadLinePacket(KermitSession* s) {
  int stored = 0;
  bool inPacket = false;
  for (;;) {
    const int waited = WaitForInput(*s->line, s->receiveTimeout);
    if (waited <= 0) return waited;
    unsigned char c;
    const ssize_t n = read(*s->line, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n != 1) return -1;
    if (SawCommandMode(c)) return -3;
    const unsigned char compared = s->parity ? c & 0x7F : c;
    if (compared == s->receiveMark) {
      inPacket = true;  // a mark inside a packet is dropped
      continue;
    }
    if (!inPacket) continue;
    if (compared == s->receiveEndOfLine) {
      s->receivePacket[stored] = '\0';
      return stored;
    }
    if (stored >= kKermitMaxStored) return stored + 1;  // too long: the engine refuses it
    s->receivePacket[stored++] = c;
  }
}

int WriteLinePacket(KermitSession* s, const unsigned char* aBytes, int aLength) {
  // The whole packet must be written and drained within the send time-out,
  // in rounds of 1 ms.
  const int budget = s->sendTimeout * 1000;
  int rounds = 0;
  int done = 0;
  while (done < aLength) {
    const ssize_t n = write(*s->line, aBytes + done, aLength - done);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
    if (n > 0) done += static_cast<int>(n);
    if (done < aLength) {
      if (++rounds > budget) return -1;
      usleep(1000);
    }
  }
  for (;;) {
    int queued = 0;
    if (ioctl(*s->line, TIOCOUTQ, &queued) != 0) return -1;
    if (queued == 0) return 0;
    if (++rounds > budget) return -1;
    usleep(1000);
  }
}

}  // namespace vemto::radiohub::kermit
