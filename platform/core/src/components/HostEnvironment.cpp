/*
 * Holds the process-wide host settings and the first reason a start failed, both behind one lock,
 * and maps absolute paths below a device root.
 */
#include "vemto/HostEnvironment.h"

#include "vemto/StartFailure.h"

#include <cstdlib>
#include <mutex>

namespace vemto {

namespace {
std::mutex gLock;
HostEnvironment gEnvironment;
std::string gStartFailure;  // under gLock
}  // namespace

// The first reason stays, since later failures often follow from it.
void FailStart(const std::string& why) {
  std::lock_guard<std::mutex> guard(gLock);
  if (gStartFailure.empty()) gStartFailure = why;
}

std::string StartFailure() {
  std::lock_guard<std::mutex> guard(gLock);
  return gStartFailure;
}

void SetHostEnvironment(const HostEnvironment& env) {
  std::lock_guard<std::mutex> guard(gLock);
  gEnvironment = env;
}

const HostEnvironment& GetHostEnvironment() { return gEnvironment; }

// With root "/mnt/dev/", both "/etc/x" and "etc/x" become "/mnt/dev/etc/x". The set root wins over
// the environment variable; an empty root or "/" leaves the path unchanged.
std::string DevicePath(const std::string& absolutePath) {
  std::string root;
  {
    std::lock_guard<std::mutex> guard(gLock);
    root = gEnvironment.deviceRoot;
  }
  if (root.empty())
    if (const char* fromEnv = std::getenv("VEMTO_DEVICE_ROOT")) root = fromEnv;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty() || root == "/") return absolutePath;
  if (absolutePath.empty() || absolutePath[0] != '/') return root + "/" + absolutePath;
  return root + absolutePath;
}

}  // namespace vemto

int XRE_GetProcessType() { return vemto::GetHostEnvironment().processType; }
