/*
 * Keeps one process-wide list of class IDs marked as unavailable, guarded by a mutex.
 * UnlessUnavailable asks it at each creation, so a mark affects later requests and leaves existing
 * objects alone.
 */
#include "standins/Availability.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "TestSeams.h"
#include "standins/StandInStore.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/HostEnvironment.h"
#include "vemto/TestSeam.h"

namespace vemto {
namespace {

struct Unavailable {
  std::mutex lock;
  std::vector<nsCID> classes;
};

Unavailable& State() {
  static Unavailable* state = new Unavailable();  // outlives static destructors
  return *state;
}

void Forget() {
  std::lock_guard<std::mutex> hold(State().lock);
  State().classes.clear();
}

}  // namespace

bool IsClassUnavailable(const nsCID& cid) {
  std::lock_guard<std::mutex> hold(State().lock);
  const auto& classes = State().classes;
  return std::any_of(classes.begin(), classes.end(), [&](const nsCID& c) { return c.Equals(cid); });
}

VEMTO_TEST_SEAM void services::MarkClassUnavailable(const nsCID& cid, bool unavailable) {
  std::lock_guard<std::mutex> hold(State().lock);
  auto& classes = State().classes;
  // Removing the ID first keeps it in the list at most once: after two marks, a single call with
  // false makes the class available again.
  classes.erase(
      std::remove_if(classes.begin(), classes.end(), [&](const nsCID& c) { return c.Equals(cid); }),
      classes.end());
  if (unavailable) classes.push_back(cid);
}

// Only builds the path; nothing is opened or created here.
std::string DeviceRestartLog() { return DevicePath("/platform/restarts.log"); }

}  // namespace vemto

VEMTO_BUILTIN_LIFECYCLE(nullptr, vemto::Forget);
