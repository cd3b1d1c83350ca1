// Calls waiting for the other process's answer, by number. A caller takes
// a number, sends its message and waits; the channel's thread hands in each
// answer. An answer nobody waits for (any more) is dropped.
#ifndef VEMTO_IPC_ANSWERTABLE_H
#define VEMTO_IPC_ANSWERTABLE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vemto::ipc {

class AnswerTable {
 public:
  // A number for a new call (0 when the other process is gone).
  uint32_t Begin();
  // The answer's fields; nothing after `timeout`, or at once when the other
  // process goes. The number is finished either way.
  std::optional<std::string> Wait(uint32_t id, std::chrono::milliseconds timeout);
  // The answer's fields, however long it takes; nothing only when the other
  // process goes first. The number is finished either way.
  std::optional<std::string> Wait(uint32_t id);
  // Whether `id` is answered, or the other process gone, within `timeout`;
  // the number stays open for a Wait.
  bool Settled(uint32_t id, std::chrono::milliseconds timeout);
  // False when nobody waits for `id`.
  bool Answer(uint32_t id, std::string fields);
  // The other process is gone: every waiting call and every later one fails.
  void FailAll();

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  uint32_t mNext = 1;
  bool mGone = false;
  std::map<uint32_t, std::optional<std::string>> mCalls;  // waiting (empty) or answered
};

}  // namespace vemto::ipc

#endif
