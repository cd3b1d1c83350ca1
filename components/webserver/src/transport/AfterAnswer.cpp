#include "transport/AfterAnswer.h"

#include <utility>

namespace vemto::webserver {

namespace {

// What waits for the answers of the connection this thread serves; null
// outside a provider call.
thread_local std::vector<std::function<void()>>* tWaiting = nullptr;

}  // namespace

void RunAfterAnswer(std::function<void()> aTask) {
  if (!tWaiting) {
    aTask();
    return;
  }
  tWaiting->push_back(std::move(aTask));
}

void AnswersOut() {
  if (!tWaiting || tWaiting->empty()) return;
  // A task may put off another one: it waits for the next answer.
  std::vector<std::function<void()>> due = std::exchange(*tWaiting, {});
  for (std::function<void()>& task : due) task();
}

ServingConnection::ServingConnection() : mOuter(std::exchange(tWaiting, &mWaiting)) {}

ServingConnection::~ServingConnection() {
  tWaiting = mOuter;
  for (std::function<void()>& task : mWaiting) task();
}

}  // namespace vemto::webserver
