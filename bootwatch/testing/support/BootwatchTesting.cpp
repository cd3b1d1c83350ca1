/*
 * Prepares the surroundings the tests run in: a temporary device folder, a changed PATH, a private
 * IPC namespace and a child process that holds a semaphore. The library finds the folder through
 * an environment variable, which is shared by the whole process, so only one DeviceRoot should
 * live at a time: the end of any of them unsets it. The namespace has to be entered before
 * semaphores are used and lasts as long as the process. SemaphoreHolder talks to its child over
 * two pipes, one bringing back the result of the take, the other telling the child by its closing
 * to let go.
 */
#include "BootwatchTesting.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "bootwatch.h"

namespace bootwatch_testing {

namespace {

// Call it straight after the failure, before another call can change errno.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text goes out in a single write, as the kernel requires for the id maps, and a short write
// counts as failure. The reason is taken before close can change errno.
bool WriteProcFile(const char* path, const std::string& text, std::string* why) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
  if (!ok) *why = Errno(path);
  if (fd >= 0) close(fd);
  return ok;
}

// Root tries a plain IPC namespace first and falls back to a user namespace if refused. There,
// setgroups must be denied before gid_map is written, or the kernel refuses the group map to an
// unprivileged process.
bool EnterNamespace(std::string* why) {
  if (geteuid() == 0 && unshare(CLONE_NEWIPC) == 0) return true;
  std::string plainError = geteuid() == 0 ? Errno("unshare(ipc)") + "; " : "";
  // Both ids are read before unshare, because inside the new user namespace they show as the
  // overflow id until the maps are written.
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWIPC) != 0) {
    *why = plainError + Errno("unshare(user+ipc)");
    return false;
  }
  // Stay root inside, as `unshare -r` does.
  return WriteProcFile("/proc/self/setgroups", "deny", why) &&
         WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1", why) &&
         WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1", why);
}

}  // namespace

DeviceRoot::DeviceRoot(size_t nvramSize) {
  // A writable array, since mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/bootwatch-root-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error(Errno("mkdtemp"));
  root_ = pattern;
  std::filesystem::create_directory(Path("dev"));
  WriteFile(Path("dev/nvram"), std::string(nvramSize, '\0'));
  WriteFile(Path("dev/rtc0"), "2026-01-01 00:00:00\n");
  setenv("VEMTO_DEVICE_ROOT", root_.c_str(), 1);
}

DeviceRoot::~DeviceRoot() {
  unsetenv("VEMTO_DEVICE_ROOT");
  // Selects the overload that does not throw; an exception leaving a destructor would end the test
  // program.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::vector<uint8_t> DeviceRoot::Nvram() const {
  std::string bytes = ReadFile(Path("dev/nvram"));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void DeviceRoot::SetNvram(size_t offset, const std::vector<uint8_t>& bytes) const {
  // Opening for both reading and writing keeps the other bytes and does not create a missing file,
  // which ends in the throw below. Writing past the end would lengthen the device.
  std::fstream file(Path("dev/nvram"), std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(std::streamoff(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!file) throw std::runtime_error("cannot write the NVRAM file");
}

void DeviceRoot::SetClock(const std::string& text) const { WriteFile(Path("dev/rtc0"), text); }

std::string DeviceRoot::Clock() const {
  std::string text = ReadFile(Path("dev/rtc0"));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

FakeHelperOnPath::FakeHelperOnPath() {
  const char* path = std::getenv("PATH");
  oldPath_ = path ? path : "";
  std::string withFake = std::string(BOOTWATCH_FAKE_BIN_DIR) + ":" + oldPath_;
  setenv("PATH", withFake.c_str(), 1);
  unsetenv("FAKE_HWCLOCK");
  unsetenv("FAKE_HWCLOCK_OUTPUT");
}

FakeHelperOnPath::~FakeHelperOnPath() {
  setenv("PATH", oldPath_.c_str(), 1);
  unsetenv("FAKE_HWCLOCK");
  unsetenv("FAKE_HWCLOCK_OUTPUT");
}

// The attempt is made once and its outcome kept, since a second unshare would leave the namespace,
// and any semaphore set, already in use. Call it before starting threads: a user namespace can
// only be entered by a single-threaded process.
bool EnterPrivateIpcNamespace(std::string* whyNot) {
  static bool tried = false;
  static bool entered = false;
  static std::string reason;
  if (!tried) {
    tried = true;
    entered = EnterNamespace(&reason);
  }
  if (!entered && whyNot) *whyNot = "no private IPC namespace: " + reason;
  return entered;
}

void RemoveSemaphoreSet() {
  // With no count and no flags, semget only finds an existing set, so nothing is created just to
  // be removed.
  int id = semget(key_t(BOOTWATCH_SEMAPHORE_KEY), 0, 0);
  if (id >= 0) semctl(id, 0, IPC_RMID);
}

SemaphoreHolder::~SemaphoreHolder() { Release(); }

// Release or kill an earlier child before calling this again, because pid_ and control_ are
// overwritten.
int SemaphoreHolder::Hold(int number, bool releaseOnceWaitedFor) {
  int result[2], control[2];
  if (pipe2(result, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0)
    throw std::runtime_error(Errno("pipe"));
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(Errno("fork"));
  if (pid_ == 0) {
    close(result[0]);
    // The child's own copy of the write end would keep its read below from ever seeing the end of
    // the pipe.
    close(control[1]);
    int semid = -1;
    char code = char(read_or_create_ipc_semaphore(&semid));
    if (code == 0) code = char(timed_wait_for_ipc_semaphore(semid, number));
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // program.
    if (write(result[1], &code, 1) != 1 || code != 0) _exit(1);
    char ignored;
    // GETNCNT is the number of processes waiting for the semaphore to rise; it is polled about
    // every millisecond.
    if (releaseOnceWaitedFor) {
      while (semctl(semid, number, GETNCNT) == 0) usleep(1000);
    } else {
      // Runs on until the parent closes its end (or kills it).
      while (read(control[0], &ignored, 1) > 0) {
      }
    }
    restore_ipc_semaphore(semid, number);
    _exit(0);
  }
  // Once this copy is closed, a child that dies before answering gives end of file instead of a
  // read that blocks forever, and the code stays 3.
  close(result[1]);
  close(control[0]);
  control_ = control[1];
  char code = 3;
  ssize_t got = read(result[0], &code, 1);
  close(result[0]);
  if (got != 1) code = 3;
  if (code != 0) Reap();
  return code;
}

void SemaphoreHolder::Release() {
  if (pid_ < 0) return;
  Reap();
}

void SemaphoreHolder::Kill() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  Reap();
}

// The control pipe is closed before waiting, since its end is what lets an ordinary child finish;
// the other order would hang. A child set to release once waited for ignores the pipe, so this
// blocks until somebody waits for its semaphore.
void SemaphoreHolder::Reap() {
  if (control_ >= 0) close(control_);
  control_ = -1;
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// Meant for measuring intervals: the starting point is arbitrary, and setting the system clock
// does not shift it.
double MonotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Fields are stored as given, without the C library's offsets of 1 for the month and 1900 for the
// year.
tm Time(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year;
  t.tm_mon = month;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

}  // namespace bootwatch_testing
