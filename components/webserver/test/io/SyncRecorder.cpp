#include "SyncRecorder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex gLock;
bool gRecording = false;
std::vector<std::string> gSynced;

void Note(int fd) {
  const std::lock_guard<std::mutex> guard(gLock);
  if (!gRecording) return;
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), path, sizeof path);
  gSynced.emplace_back(length > 0 ? std::string(path, size_t(length)) : "?");
}

template <class Call>
Call Next(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  Note(fd);
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  Note(fd);
  return next(fd);
}

SyncRecorder::SyncRecorder() {
  const std::lock_guard<std::mutex> guard(gLock);
  gSynced.clear();
  gRecording = true;
}

SyncRecorder::~SyncRecorder() {
  const std::lock_guard<std::mutex> guard(gLock);
  gRecording = false;
}

std::vector<std::string> SyncRecorder::Synced() const {
  const std::lock_guard<std::mutex> guard(gLock);
  return gSynced;
}
