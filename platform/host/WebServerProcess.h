// The web-server process as the player starts and stops it: the same
// program on the same profile, device root and components, with process
// type 2 and one end of a socketpair it inherits (no socket file, so no
// other process can reach the channel).
#ifndef VEMTO_HOST_WEBSERVERPROCESS_H
#define VEMTO_HOST_WEBSERVERPROCESS_H

#include <sys/types.h>

#include <string>

#include "HostOptions.h"

namespace vemto::host {

struct ChildProcess {
  pid_t pid = -1;
  int fd = -1;  // the player's end of the socketpair
};

// Starts the child; false (with the reason on stderr) when it cannot.
// The child is told to end (SIGTERM) when the player's main thread ends.
bool StartWebServerProcess(const HostOptions& options, ChildProcess* child);

// Asks the child to stop (SIGTERM), waits up to `seconds` for it, then
// kills it; logs how it ended.
void StopWebServerProcess(ChildProcess* child, int seconds);

}  // namespace vemto::host

#endif
