#include "SyncRecorder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex gLock;
bool gRecording = false;
std::vector<std::string> gSynced;
size_t gFailing = 0;  // the number in gSynced of the sync to fail, from 1
int gFailure = 0;

// Notes the sync of `fd`; false when it is the one to fail.
bool Note(int fd) {
  const std::lock_guard<std::mutex> guard(gLock);
  if (!gRecording) return true;
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), path, sizeof path);
  gSynced.emplace_back(length > 0 ? std::string(path, size_t(length)) : "?");
  if (gSynced.size() != gFailing) return true;
  errno = gFailure;
  return false;
}

template <class Call>
Call Next(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  return Note(fd) ? next(fd) : -1;
}

extern "C" int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  return Note(fd) ? next(fd) : -1;
}

SyncRecorder::SyncRecorder() {
  const std::lock_guard<std::mutex> guard(gLock);
  gSynced.clear();
  gFailing = 0;
  gRecording = true;
}

SyncRecorder::~SyncRecorder() {
  const std::lock_guard<std::mutex> guard(gLock);
  gRecording = false;
  gFailing = 0;
}

void SyncRecorder::FailSync(size_t number, int error) {
  const std::lock_guard<std::mutex> guard(gLock);
  gFailing = number ? gSynced.size() + number : 0;
  gFailure = error;
}

std::vector<std::string> SyncRecorder::Synced() const {
  const std::lock_guard<std::mutex> guard(gLock);
  return gSynced;
}
