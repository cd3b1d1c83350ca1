// The web-server process as the player starts and stops it: the same
// program on the same profile, device root and components, with process
// type 2 and one end of a socketpair it inherits (no socket file, so no
// other process can reach the channel).
#ifndef VEMTO_HOST_WEBSERVERPROCESS_H
#define VEMTO_HOST_WEBSERVERPROCESS_H

#include <sys/types.h>

#include <chrono>
#include <string>

#include "HostOptions.h"

namespace vemto::host {

struct ChildProcess {
  pid_t pid = -1;
  int fd = -1;  // the player's end of the socketpair
};

// The program the player runs, opened once at its start: the web-server
// process is started from the descriptor, so it is the player's own
// program (the two speak one protocol on their link) even once an update
// has replaced or removed the file at its path. `path` names it in the
// child's command line and log lines.
struct OwnProgram {
  int fd = -1;
  std::string path;
};

// Opens the program this process runs; false (with the reason on stderr)
// when it cannot.
bool OpenOwnProgram(OwnProgram* program);

// Starts the child from `program`; false (with the reason on stderr) when
// it cannot. The child is told to end (SIGTERM) when the player's main
// thread ends. A send on the player's end that the child takes nothing of
// for `sendBound` fails (the channel then closes), so that no thread of the
// player waits for a hung child for ever.
bool StartWebServerProcess(const HostOptions& options, const OwnProgram& program,
                           std::chrono::seconds sendBound, ChildProcess* child);

// Asks the child to stop (SIGTERM), waits up to `seconds` for it, then
// kills it; logs how it ended.
void StopWebServerProcess(ChildProcess* child, int seconds);

}  // namespace vemto::host

#endif
