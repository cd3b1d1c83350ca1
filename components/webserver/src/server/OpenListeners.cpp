#include "server/OpenListeners.h"

#include <mutex>
#include <set>
#include <string>

namespace vemto::webserver::open_listeners {

namespace {

struct Registry {
  std::mutex lock;
  bool running = false;
  std::set<std::string, std::less<>> open;
};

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
  registry.open.clear();
}

void ServerStopped() {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> guard(registry.lock);
  registry.running = false;
  registry.open.clear();
}

void Opened(std::string_view aName) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> guard(registry.lock);
  registry.open.emplace(aName);
}

void Closed(std::string_view aName) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> guard(registry.lock);
  const auto found = registry.open.find(aName);
  if (found != registry.open.end()) registry.open.erase(found);
}

std::optional<bool> IsOpen(std::string_view aName) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> guard(registry.lock);
  if (!registry.running) return std::nullopt;
  return registry.open.contains(aName);
}

}  // namespace vemto::webserver::open_listeners
