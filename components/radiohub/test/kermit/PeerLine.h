// The device's end of a terminal line for tests: packets written, the
// server's packets read back (waited for in real time, bounded), and the
// device's two usual requests, DIR and GET, played whole.
#ifndef RADIOHUB_TEST_KERMIT_PEERLINE_H
#define RADIOHUB_TEST_KERMIT_PEERLINE_H

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "PeerPackets.h"

namespace peer {

// A pseudo-terminal pair passing bytes unchanged both ways: the device's end
// and the line the server reads.
inline bool OpenRawPair(int* aDevice, int* aLine) {
  if (openpty(aDevice, aLine, nullptr, nullptr, nullptr) != 0) return false;
  for (int fd : {*aDevice, *aLine}) {
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return true;
}

class Line {
 public:
  int fd = -1;
  Sent last;  // the server's last answer to Exchange

  void Put(const std::string& aBytes) {
    ASSERT_EQ(write(fd, aBytes.data(), aBytes.size()), ssize_t(aBytes.size()));
  }

  // The server's next packet; an empty one after 10 s without.
  Sent Next() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      const size_t mark = mPending.find('\x13');
      if (mark != std::string::npos) {
        const size_t eol = mPending.find('\r', mark);
        if (eol != std::string::npos) {
          const Sent packet = Parse(mPending.substr(mark, eol - mark + 1));
          mPending.erase(0, eol + 1);
          return packet;
        }
      }
      pollfd watch{fd, POLLIN, 0};
      if (poll(&watch, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) mPending.append(buffer, n);
      }
    }
    return {};
  }

  // Sends one of the device's packets and checks the server's answer.
  void Exchange(char aType, int aSequence, const std::string& aData, char aAnswer) {
    Put(Frame(aType, aSequence, aData));
    last = Next();
    EXPECT_EQ(last.type, aAnswer) << aType << " " << last.data;
  }

  // A DIR whole: the listing the server sent.
  std::string Directory() {
    Exchange('G', 0, "D", 'S');
    Exchange('Y', 0, Params(), 'X');
    Exchange('Y', 1, "", 'D');
    const std::string listing = last.data;
    Exchange('Y', 2, "", 'Z');
    Exchange('Y', 3, "", 'B');
    Put(Frame('Y', 4, ""));
    return listing;
  }

  // A GET whole: every packet acknowledged up to the end of the batch.
  // False when the server answered with an error instead.
  bool Get(const std::string& aName) {
    Put(Frame('R', 0, aName));
    Sent packet = Next();
    if (packet.type != 'S') return false;
    Put(Frame('Y', 0, Params()));
    for (int sequence = 1; sequence < 1000; ++sequence) {
      packet = Next();
      if (packet.type == 'E' || packet.type == 0) return false;
      Put(Frame('Y', packet.sequence, ""));
      if (packet.type == 'B') return true;
    }
    return false;
  }

 private:
  std::string mPending;
};

}  // namespace peer

#endif
