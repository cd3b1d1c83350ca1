#ifndef VEMTO_HOST_HOSTOPTIONS_H
#define VEMTO_HOST_HOSTOPTIONS_H

#include <string>

namespace vemto::host {

struct HostOptions {
  std::string profileDir;
  std::string deviceRoot;  // absolute (a relative one is taken from the working folder)
  std::string componentsDir;
  int processType = 0;
  // The player also starts the web-server process (the same program with
  // process type 2) and talks to it over an inherited socketpair.
  bool withWebServerProcess = false;
  // In that web-server process: its inherited end of the socketpair.
  int ipcFd = -1;
};

// Fills `options` from the command line; on a bad command line returns false
// with a readable reason in `error`.
bool ParseHostOptions(int argc, char** argv, HostOptions* options, std::string* error);

extern const char* const kHostUsage;

}  // namespace vemto::host

#endif
