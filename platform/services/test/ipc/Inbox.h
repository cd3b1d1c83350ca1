// What one end of a test's channel received, waited on by state.
#ifndef VEMTO_IPC_TEST_INBOX_H
#define VEMTO_IPC_TEST_INBOX_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/Channel.h"

namespace vemto::ipc::test {

struct Inbox {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Message> messages;
  std::optional<std::string> closedBecause;

  Channel::MessageHandler OnMessage() {
    return [this](Message&& m) {
      std::lock_guard<std::mutex> hold(lock);
      messages.push_back(std::move(m));
      changed.notify_all();
    };
  }
  Channel::ClosedHandler OnClosed() {
    return [this](const std::string& reason) {
      std::lock_guard<std::mutex> hold(lock);
      closedBecause = reason;
      changed.notify_all();
    };
  }
  // Waits until `done`, asked under the lock, holds; false after 10 s.
  bool WaitFor(std::function<bool()> done) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10), done);
  }
  // The messages so far, leaving none.
  std::vector<Message> Taken() {
    std::vector<Message> taken;
    std::lock_guard<std::mutex> hold(lock);
    taken.swap(messages);
    return taken;
  }
};

}  // namespace vemto::ipc::test

#endif
