// What the host program knows about where and as what it runs: the profile
// folder, the device root that fixed device paths map under, the process type.
#ifndef VEMTO_HOSTENVIRONMENT_H
#define VEMTO_HOSTENVIRONMENT_H

#include <string>

// The host's process types: the player is the default process, the web
// server runs in its own process when the two-process mode is on.
enum GeckoProcessType { GeckoProcessType_Default = 0, GeckoProcessType_WebServer = 2 };

// The current process type (0 unless the host was started with another).
int XRE_GetProcessType();

namespace vemto {

struct HostEnvironment {
  std::string profileDir;
  std::string deviceRoot;  // "/" on a device
  std::string runTreeDir;  // the application folder (holds bin/, components/, defaults/, res/)
  int processType = GeckoProcessType_Default;
  // The web-server process of a two-process host: its user preferences come
  // from the player, which owns the profile's preference file.
  bool userPrefsFromPlayer = false;
  // The player of a two-process host: the services it forwards to the
  // web-server process live there alone, whether or not that process is up.
  bool hasWebServerProcess = false;
};

void SetHostEnvironment(const HostEnvironment& env);
const HostEnvironment& GetHostEnvironment();

// Maps a fixed device path ("/usr/tarsilo/...", "/dev/...") under the device
// root: the root set by the host, else VEMTO_DEVICE_ROOT, else "/".
std::string DevicePath(const std::string& absolutePath);

}  // namespace vemto

#endif
