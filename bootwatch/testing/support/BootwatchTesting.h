// What the reboot controller's tests share: a temporary device root with an
// NVRAM file and a clock file, the fake hwclock helper first on the
// executable path, a private IPC namespace for the semaphore set, and a
// second process that holds a semaphore.
#ifndef BOOTWATCH_TESTING_H
#define BOOTWATCH_TESTING_H

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace bootwatch_testing {

// A folder set as VEMTO_DEVICE_ROOT for the object's life, holding
// dev/nvram (nvramSize bytes of zero) and dev/rtc0 (the clock as text).
class DeviceRoot {
 public:
  explicit DeviceRoot(size_t nvramSize = 256);
  ~DeviceRoot();
  DeviceRoot(const DeviceRoot&) = delete;
  DeviceRoot& operator=(const DeviceRoot&) = delete;

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  std::vector<uint8_t> Nvram() const;
  void SetNvram(size_t offset, const std::vector<uint8_t>& bytes) const;
  // "YYYY-MM-DD HH:MM:SS", or anything the fake helper cannot read.
  void SetClock(const std::string& text) const;
  std::string Clock() const;

 private:
  std::string root_;
};

// Puts the fake busybox first on PATH and clears its misbehaviour settings
// (FAKE_HWCLOCK, FAKE_HWCLOCK_OUTPUT) for the object's life.
class FakeHelperOnPath {
 public:
  FakeHelperOnPath();
  ~FakeHelperOnPath();

 private:
  std::string oldPath_;
};

// Moves the process into an IPC namespace of its own, once, so that the
// semaphore set it creates is never the machine's: as root a plain IPC
// namespace, else (or when that is refused) a user namespace with one.
// False, with the reason, where neither can be made.
bool EnterPrivateIpcNamespace(std::string* whyNot);

// Removes the set, so that the next user creates it afresh.
void RemoveSemaphoreSet();

// A child process that takes one semaphore through the library and keeps it
// until Release() or Kill().
class SemaphoreHolder {
 public:
  ~SemaphoreHolder();
  // The library's code for the take; the process runs on only when it is 0.
  // With releaseOnceWaitedFor, it gives the semaphore back by itself as soon
  // as another process waits for it.
  int Hold(int number, bool releaseOnceWaitedFor = false);
  void Release();
  void Kill();

 private:
  void Reap();
  pid_t pid_ = -1;
  int control_ = -1;
};

double MonotonicSeconds();

// A broken-down time in the library's conventions (month 1..12, year as the
// caller means it), every other field zero.
tm Time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

}  // namespace bootwatch_testing

#endif
