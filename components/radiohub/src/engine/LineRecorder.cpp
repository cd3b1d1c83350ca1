/*
 * Collects line writes in one process-wide list; a single mutex guards the list and the recording
 * flag, so writes and test calls may come from different threads.
 */
#include "engine/LineRecorder.h"

#include <mutex>
#include <utility>

#include "vemto/Clock.h"

namespace vemto::radiohub {

namespace {

std::mutex gLock;
bool gRecording = false;
std::vector<LineWrite> gWrites;

}  // namespace

void RecordLineWrite(std::string aTarget, uint32_t aValue) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!gRecording) return;
  gWrites.push_back({std::move(aTarget), aValue, vemto::clock::NowMicroseconds()});
}

namespace testing {

void StartLineRecording() {
  std::lock_guard<std::mutex> hold(gLock);
  gRecording = true;
  gWrites.clear();
}

void StopLineRecording() {
  std::lock_guard<std::mutex> hold(gLock);
  gRecording = false;
  gWrites.clear();
}

std::vector<LineWrite> TakeLineWrites() {
  std::lock_guard<std::mutex> hold(gLock);
  // Leaves an empty list behind and the flag untouched, so the next call returns only later
  // writes.
  return std::exchange(gWrites, {});
}

}  // namespace testing

}  // namespace vemto::radiohub
