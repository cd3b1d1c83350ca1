// Packets on the serial line. Between packets bytes are read one at a time,
// so that nothing after the module's "CMD\r\n" is taken from the hub's own
// reader; inside a packet whose length field has arrived, the rest of it up
// to its end of line is asked for at once (bytes beyond a packet that lied
// about its length are kept for the next read). The last five bytes are
// watched for "CMD\r\n" wherever it comes.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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
constexpr int kDrainRoundUs = 100;

char gRecent[kCommandModeLength];  // the last bytes read, oldest first
std::atomic<uint64_t> gWaitsBegun{0};
// Bytes read but not yet taken.
unsigned char gCarry[kKermitPacketSize];
int gCarryLength = 0;
int gCarryPosition = 0;

// How many bytes of LEN onwards the packet being read holds, as far as its
// length field says; 0 while that is not known.
int ExpectedStored(const unsigned char* aPacket, int aStored) {
  if (aStored < 1) return 0;
  const int len = aPacket[0] - 32;
  if (len > 0) return 1 + len;
  if (len < 0 || aStored < 5) return 0;
  return 6 + 95 * (aPacket[3] - 32) + (aPacket[4] - 32);
}

// The next byte of the line: 1 with `*aByte`, 0 after the time-out, -1 on
// a failure. `aWant` bytes may be read at once when they belong to the
// packet being read.
int NextLineByte(KermitSession* s, int aWant, unsigned char* aByte) {
  while (gCarryPosition >= gCarryLength) {
    const int waited = WaitForInput(*s->line, s->receiveTimeout);
    if (waited <= 0) return waited;
    const ssize_t n = read(*s->line, gCarry, aWant);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return -1;
    gCarryLength = static_cast<int>(n);
    gCarryPosition = 0;
  }
  *aByte = gCarry[gCarryPosition++];
  return 1;
}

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

void ResetLine() {
  std::memset(gRecent, 0, sizeof gRecent);
  gCarryLength = gCarryPosition = 0;
}

int ReadLinePacket(KermitSession* s) {
  int stored = 0;
  bool inPacket = false;
  for (;;) {
    int want = 1;
    if (inPacket && !s->parity) {
      const int expected = std::min(ExpectedStored(s->receivePacket, stored), kKermitMaxStored);
      if (expected > stored) want = expected - stored + 1;  // and the end of line
    }
    unsigned char c;
    const int got = NextLineByte(s, want, &c);
    if (got <= 0) return got;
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
  // The whole packet must be written and drained within the send time-out.
  // The line is looked at every 100 us: most packets drain in much less
  // than a millisecond, and each of them waits for it.
  const int budget = s->sendTimeout * 1000 * 1000 / kDrainRoundUs;
  int rounds = 0;
  int done = 0;
  while (done < aLength) {
    const ssize_t n = write(*s->line, aBytes + done, aLength - done);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
    if (n > 0) done += static_cast<int>(n);
    if (done < aLength) {
      if (++rounds > budget) return -1;
      usleep(kDrainRoundUs);
    }
  }
  for (;;) {
    int queued = 0;
    if (ioctl(*s->line, TIOCOUTQ, &queued) != 0) return -1;
    if (queued == 0) return 0;
    if (++rounds > budget) return -1;
    usleep(kDrainRoundUs);
  }
}

}  // namespace vemto::radiohub::kermit
