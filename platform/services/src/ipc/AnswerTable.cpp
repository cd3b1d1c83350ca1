/*
 * Pairs numbered calls with their answers: Begin opens an entry, Answer fills it and Wait takes it
 * out, all under mLock. Only Wait erases entries, so each number from Begin needs one. After
 * FailAll, waits no longer block, but an answer already in is still handed over.
 */
#include "ipc/AnswerTable.h"

namespace vemto::ipc {

uint32_t AnswerTable::Begin() {
  std::lock_guard<std::mutex> hold(mLock);
  if (mGone) return 0;
  uint32_t id = mNext++;
  // 0 means a failed Begin, so the counter goes from 0xffffffff to 1.
  if (mNext == 0) mNext = 1;
  mCalls[id];
  return id;
}

std::optional<std::string> AnswerTable::Wait(uint32_t id, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mLock);
  auto call = mCalls.find(id);
  if (call == mCalls.end()) return std::nullopt;
  mChanged.wait_for(hold, timeout, [&] { return mGone || call->second.has_value(); });
  std::optional<std::string> answer = std::move(call->second);
  mCalls.erase(call);
  return answer;
}

std::optional<std::string> AnswerTable::Wait(uint32_t id) {
  std::unique_lock<std::mutex> hold(mLock);
  auto call = mCalls.find(id);
  if (call == mCalls.end()) return std::nullopt;
  mChanged.wait(hold, [&] { return mGone || call->second.has_value(); });
  std::optional<std::string> answer = std::move(call->second);
  mCalls.erase(call);
  return answer;
}

bool AnswerTable::Settled(uint32_t id, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mLock);
  auto call = mCalls.find(id);
  // An unknown or finished number counts as settled: there is nothing to wait for.
  if (call == mCalls.end()) return true;
  return mChanged.wait_for(hold, timeout, [&] { return mGone || call->second.has_value(); });
}

bool AnswerTable::Answer(uint32_t id, std::string fields) {
  std::lock_guard<std::mutex> hold(mLock);
  auto call = mCalls.find(id);
  // The first answer stands; a second one is dropped.
  if (call == mCalls.end() || call->second) return false;
  call->second = std::move(fields);
  mChanged.notify_all();
  return true;
}

void AnswerTable::FailAll() {
  std::lock_guard<std::mutex> hold(mLock);
  mGone = true;
  mChanged.notify_all();
}

}  // namespace vemto::ipc
