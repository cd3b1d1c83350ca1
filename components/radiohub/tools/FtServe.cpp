// ft_serve ROOT LINE: serves the files under ROOT over the serial line LINE
// (a terminal device, set raw: 8 bits, no parity, no flow control) as the
// hub serves a device, one request after another, printing for each
// "kind=K name=N result=R resends=S". It stops when the line reports the
// end of the data connection ("CMD\r\n", kind 3) or closes. Each run
// begins when the device speaks, as the hub begins one when a device opens
// its data connection: a run begun on an idle line would end after five
// silent seconds with an error packet that waits on the line for whichever
// client comes next.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "kermit/FileTransfer.h"

using namespace vemto::radiohub;

namespace {

bool MakeRaw(int aFd) {
  termios t;
  if (tcgetattr(aFd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag &= ~(CRTSCTS | PARENB);
  t.c_cflag |= CLOCAL | CREAD | CS8;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  return tcsetattr(aFd, TCSANOW, &t) == 0;
}

bool LineClosed(int aFd) {
  pollfd watch{aFd, POLLIN, 0};
  return poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// Waits until the device sends something; false when the line closed.
bool DeviceSpoke(int aFd) {
  pollfd watch{aFd, POLLIN, 0};
  for (;;) {
    const int n = poll(&watch, 1, -1);
    if (n > 0) return (watch.revents & POLLIN) != 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ft_serve ROOT LINE\n");
    return 2;
  }
  std::string root = argv[1];
  if (root.empty() || root.back() != '/') root += '/';
  int line = open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line < 0 || !MakeRaw(line)) {
    std::perror(argv[2]);
    return 1;
  }
  const int opened = FT_init(0, root.c_str(), &line);
  if (opened == 13 || opened == 22) {
    std::fprintf(stderr, "ft_serve: FT_init gave %d\n", opened);
    return 1;
  }
  int status = 0;
  for (;;) {
    uint32_t kind = 0;
    uint32_t resends = 0;
    const char* name = "";
    if (opened == 0 && !DeviceSpoke(line)) {
      status = 1;
      break;
    }
    const int result = opened == 0 ? FT_run(&kind, &name, &resends) : 5;
    std::printf("kind=%u name=%s result=%d resends=%u\n", kind, name, result, resends);
    std::fflush(stdout);
    if (kind == kTransferEnd) break;
    if (opened != 0 || (result != 0 && LineClosed(line))) {
      status = 1;
      break;
    }
  }
  FT_deinit();
  close(line);
  return status;
}
