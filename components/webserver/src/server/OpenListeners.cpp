/*
 * Keeps, for the whole process, which listeners are open and which are still on their way, so that
 * IsOpen can answer yes, no or not known. Opening marks a name, Opened or Settled takes the mark
 * away, and Closed drops an open one. One lock guards the flag and both sets, and no function
 * calls out of this code while holding it, so callers may hold locks of their own.
 */
#include "server/OpenListeners.h"

#include <mutex>
#include <set>
#include <string>

namespace vemto::webserver::open_listeners {

namespace {

struct Registry {
  std::mutex lock;
  bool running = false;
  // The transparent comparison lets find and contains take a string_view without building a
  // string.
  std::set<std::string, std::less<>> open;
  std::set<std::string, std::less<>> opening;
};

void Erase(std::set<std::string, std::less<>>& aSet, std::string_view aName) {
  const auto found = aSet.find(aName);
  if (found != aSet.end()) aSet.erase(found);
}

// Goes with the module: the server has stopped before it is unloaded.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void ServerStarted() {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> guard(registry.lock);
  registry.running = true;
  // The marks in opening stay: they were set before this call, while the listeners were being
  // started.
  registry.open.clear();
}

void ServerStopped() {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> guard(registry.lock);
  registry.running = false;
  registry.open.clear();
  registry.opening.clear();
}

void Opened(std::string_view aName) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> guard(registry.lock);
  registry.open.emplace(aName);
  Erase(registry.opening, aName);
}

void Closed(std::string_view aName) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> guard(registry.lock);
  Erase(registry.open, aName);
}

void Opening(std::string_view aName) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> guard(registry.lock);
  registry.opening.emplace(aName);
}

void Settled(std::string_view aName) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> guard(registry.lock);
  Erase(registry.opening, aName);
}

std::optional<bool> IsOpen(std::string_view aName) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> guard(registry.lock);
  // A listener being reopened may still be in open, so the mark has to be looked at first.
  if (!registry.running || registry.opening.contains(aName)) return std::nullopt;
  return registry.open.contains(aName);
}

}  // namespace vemto::webserver::open_listeners
