/*
 * Defines the C library's file calls under their own names, so that calls bound to these symbols
 * arrive here first. Each one asks Pass whether it may go on, then either calls the next
 * definition found by dlsym or returns -1 with errno set. The recorder object holds no data: its
 * methods set and read the globals below, so two recorders alive at once would share and reset the
 * same record. With none alive, Pass lets each call through uncounted.
 */
#include "SyncRecorder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Call = SyncRecorder::Call;

// Guards all the globals below. It isn't recursive, so nothing that may come back into Pass can
// run while it is held; the real call is made after Pass has released it.
std::mutex gLock;
bool gRecording = false;
std::vector<std::string> gSynced;
std::vector<std::string> gMade;
// Indexed by kind and sized by the last enumerator, kRead: a kind added after it needs a new bound
// here.
std::array<size_t, size_t(Call::kRead) + 1> gCounts{};
Call gFailingCall = Call::kSync;
size_t gFailing = 0;  // the count of gFailingCall at which it fails, from 1
int gFailure = 0;
Call gActingCall = Call::kSync;
size_t gActing = 0;  // the count of gActingCall before which gAction runs
std::function<void()> gAction;

// Counts a call of `kind`; false when it is the one to fail (errno set).
// `name`: the path a mkdir names, as the kernel is given it.
bool Pass(Call kind, int fd = -1, const char* name = nullptr) {
  // A unique_lock, since the lock has to be let go around the action.
  std::unique_lock<std::mutex> guard(gLock);
  if (!gRecording) return true;
  // The count is raised further down, hence the + 1: with two calls counted and gActing at 3, the
  // action runs before the third goes on.
  if (gAction && kind == gActingCall && gCounts[size_t(kind)] + 1 == gActing) {
    // Runs once, unrecorded: its own calls pass untouched.
    const std::function<void()> action = std::move(gAction);
    // A moved-from std::function may still test true, so it is emptied by hand to keep the action
    // from running again.
    gAction = nullptr;
    // The action's own file calls re-enter Pass: the open lock keeps them from deadlocking, and
    // the cleared flag sends them straight through. Calls other threads make meanwhile go
    // unrecorded too.
    gRecording = false;
    guard.unlock();
    action();
    guard.lock();
    gRecording = true;
  }
  // Noted before the outcome is known, so a mkdir that fails is listed as well.
  if (name) gMade.emplace_back(name);
  if (kind == Call::kSync) {
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), path, sizeof path);
    // readlink adds no terminating zero, so the length bounds the string. A descriptor that can't
    // be resolved is kept as "?", so each counted sync still has an entry.
    gSynced.emplace_back(length > 0 ? std::string(path, size_t(length)) : "?");
  }
  // The failing call is counted too, so the count moves past gFailing and the next call of that
  // kind passes.
  const size_t count = ++gCounts[size_t(kind)];
  if (kind != gFailingCall || count != gFailing) return true;
  errno = gFailure;
  return false;
}

// Call is the function pointer type here and hides the enum alias above.
template <class Call>
Call Next(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  return Pass(Call::kSync, fd) ? next(fd) : -1;
}

extern "C" int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  return Pass(Call::kSync, fd) ? next(fd) : -1;
}

extern "C" int rename(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return Pass(Call::kRename) ? next(from, to) : -1;
}

extern "C" int renameat(int fromFd, const char* from, int toFd, const char* to) {
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return Pass(Call::kRename) ? next(fromFd, from, toFd, to) : -1;
}

extern "C" int renameat2(int fromFd, const char* from, int toFd, const char* to,
                         unsigned int flags) {
  static const auto next =
      Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return Pass(Call::kRename) ? next(fromFd, from, toFd, to, flags) : -1;
}

extern "C" int link(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("link");
  return Pass(Call::kLink) ? next(from, to) : -1;
}

extern "C" int linkat(int fromFd, const char* from, int toFd, const char* to, int flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return Pass(Call::kLink) ? next(fromFd, from, toFd, to, flags) : -1;
}

extern "C" int unlink(const char* path) {
  static const auto next = Next<int (*)(const char*)>("unlink");
  return Pass(Call::kUnlink) ? next(path) : -1;
}

extern "C" int rmdir(const char* path) {
  static const auto next = Next<int (*)(const char*)>("rmdir");
  return Pass(Call::kUnlink) ? next(path) : -1;
}

extern "C" int unlinkat(int fd, const char* path, int flags) {
  static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
  return Pass(Call::kUnlink) ? next(fd, path, flags) : -1;
}

namespace {

// The mode an open passes only when it creates.
mode_t ModeOf(int flags, va_list& arguments) {
  // O_TMPFILE is made of several bits, one shared with O_DIRECTORY, so the whole mask is compared:
  // a plain directory open passes no mode to read.
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
}

bool PassOpen(int flags) {
  // Other opens skip Pass altogether, so they are neither counted nor able to trigger the action.
  return (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL) || Pass(Call::kCreate);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  static const auto next = Next<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return PassOpen(flags) ? next(path, flags, mode) : -1;
}

extern "C" int open64(const char* path, int flags, ...) {
  static const auto next = Next<int (*)(const char*, int, ...)>("open64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return PassOpen(flags) ? next(path, flags, mode) : -1;
}

extern "C" int openat(int fd, const char* path, int flags, ...) {
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return PassOpen(flags) ? next(fd, path, flags, mode) : -1;
}

extern "C" int mkdir(const char* path, mode_t mode) {
  static const auto next = Next<int (*)(const char*, mode_t)>("mkdir");
  return Pass(Call::kMkdir, -1, path) ? next(path, mode) : -1;
}

extern "C" int mkdirat(int fd, const char* path, mode_t mode) {
  static const auto next = Next<int (*)(int, const char*, mode_t)>("mkdirat");
  return Pass(Call::kMkdir, -1, path) ? next(fd, path, mode) : -1;
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  // The descriptor isn't looked at: writes to pipes or sockets count as well.
  return Pass(Call::kWrite) ? next(fd, data, size) : -1;
}

extern "C" ssize_t read(int fd, void* data, size_t size) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  return Pass(Call::kRead) ? next(fd, data, size) : -1;
}

extern "C" ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return Pass(Call::kRead) ? next(fd, data, size, offset) : -1;
}

extern "C" ssize_t pread64(int fd, void* data, size_t size, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  return Pass(Call::kRead) ? next(fd, data, size, offset) : -1;
}

const char* SyncRecorder::NameOf(Call aCall) {
  // In the order of the enumerators, which index it.
  static const char* const kNames[] = {"sync",  "rename", "link",  "unlink",
                                       "mkdir", "create", "write", "read"};
  return kNames[size_t(aCall)];
}

SyncRecorder::SyncRecorder() {
  const std::lock_guard<std::mutex> guard(gLock);
  gSynced.clear();
  gMade.clear();
  gCounts.fill(0);
  gFailing = 0;
  gRecording = true;
}

SyncRecorder::~SyncRecorder() {
  const std::lock_guard<std::mutex> guard(gLock);
  gRecording = false;
  gFailing = 0;
  gAction = nullptr;
}

void SyncRecorder::OnCall(Call aCall, size_t number, std::function<void()> action) {
  const std::lock_guard<std::mutex> guard(gLock);
  gActingCall = aCall;
  // Turns the relative number into an absolute count: after four writes, 1 becomes 5. A 0 gives a
  // count already passed, so the action never runs.
  gActing = gCounts[size_t(aCall)] + number;
  gAction = std::move(action);
}

// Shares the single failure slot with Fail, so it replaces a failure set for another kind.
void SyncRecorder::FailSync(size_t number, int error) { Fail(Call::kSync, number, error); }

size_t SyncRecorder::Count(Call aCall) const {
  const std::lock_guard<std::mutex> guard(gLock);
  return gCounts[size_t(aCall)];
}

void SyncRecorder::Fail(Call aCall, size_t number, int error) {
  const std::lock_guard<std::mutex> guard(gLock);
  gFailingCall = aCall;
  // Counts are compared after being raised and so start at 1; 0 matches none.
  gFailing = number ? gCounts[size_t(aCall)] + number : 0;
  gFailure = error;
}

std::vector<std::string> SyncRecorder::Synced() const {
  const std::lock_guard<std::mutex> guard(gLock);
  return gSynced;
}

std::vector<std::string> SyncRecorder::Made() const {
  const std::lock_guard<std::mutex> guard(gLock);
  return gMade;
}
