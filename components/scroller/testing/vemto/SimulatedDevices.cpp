/*
 * Simulates a double-buffered scroller and an image memory allocator in process, on descriptors
 * and addresses that are only map keys. Calls enter through Open, Ioctl and Map; scroller records
 * are logged and then run through a small state machine, while allocations become memory files
 * that can really be mapped. No thread moves the screen: Advance catches it up with the clock
 * whenever a command, a wait or OnScreen looks. One mutex guards all state, and the private
 * helpers expect it held. A scroll needs lock, configure, on and start in that order to keep its
 * timing.
 */
#include "vemto/SimulatedDevices.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "imx6/ScrollerCommands.h"
#include "prinrval.h"
#include "vemto/Clock.h"
#include "vemto/HostEnvironment.h"

namespace vemto::testing {

using namespace vemto::scroller;
using mozilla::MutexAutoLock;

namespace {

// Microsecond units, but in whole milliseconds: the value moves in steps of 1000.
int64_t NowMicroseconds() { return vemto::clock::MonotonicMilliseconds() * 1000; }

// Mimics a failing system call, so callers can return it directly.
int Fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

SimulatedDevices::SimulatedDevices()
    : mLock("SimulatedDevices"), mChanged(mLock, "SimulatedDevices::mChanged") {
  InstallDevices(this);
}

// The kernel is put back first, then mappings and memory files are released with the real calls.
// Entries in mDescriptors need no closing, since their numbers were never kernel descriptors.
SimulatedDevices::~SimulatedDevices() {
  InstallDevices(nullptr);
  for (auto& [address, length] : mMappings) munmap(address, length);
  for (auto& [paddr, buffer] : mBuffers) ::close(buffer.memoryFile);
}

std::vector<DeviceRecord> SimulatedDevices::Log() const {
  MutexAutoLock hold(mLock);
  return mLog;
}

std::vector<uint32_t> SimulatedDevices::Commands() const {
  MutexAutoLock hold(mLock);
  std::vector<uint32_t> commands;
  for (const DeviceRecord& record : mLog) commands.push_back(record.command());
  return commands;
}

void SimulatedDevices::ClearLog() {
  MutexAutoLock hold(mLock);
  mLog.clear();
}

void SimulatedDevices::FailCommand(uint32_t command, bool fail) {
  MutexAutoLock hold(mLock);
  if (fail)
    mFailing.insert(command);
  else
    mFailing.erase(command);
}

void SimulatedDevices::FailWaitsEndedByClose(bool fail) {
  MutexAutoLock hold(mLock);
  mFailWaitsEndedByClose = fail;
}

void SimulatedDevices::FailMapping(int nth) {
  MutexAutoLock hold(mLock);
  mMappingsUntilFailure = nth;
}

// Counts down on each allocation: 1 fails the next one, 3 lets two through. After the failure the
// counter rests at 0, which disables it.
void SimulatedDevices::FailAllocation(int nth) {
  MutexAutoLock hold(mLock);
  mAllocationsUntilFailure = nth;
}

// Stored in its expanded form because Open compares full paths. Descriptors already open keep
// working.
void SimulatedDevices::RemoveNode(const std::string& devicePath) {
  MutexAutoLock hold(mLock);
  mMissing.insert(vemto::DevicePath(devicePath));
}

void SimulatedDevices::SetRefreshRate(uint32_t hertz) {
  MutexAutoLock hold(mLock);
  mRefreshRate = hertz;
}

size_t SimulatedDevices::AllocatedBuffers() const {
  MutexAutoLock hold(mLock);
  return mBuffers.size();
}

size_t SimulatedDevices::Mappings() const {
  MutexAutoLock hold(mLock);
  return mMappings.size();
}

size_t SimulatedDevices::OpenDescriptors() const {
  MutexAutoLock hold(mLock);
  return mDescriptors.size();
}

// Reads the memory file itself, so it sees what was written through shared mappings and works with
// no mapping live. A short read also gives an empty result.
std::vector<uint8_t> SimulatedDevices::BufferBytes(uint32_t paddr) const {
  MutexAutoLock hold(mLock);
  auto found = mBuffers.find(paddr);
  if (found == mBuffers.end()) return {};
  std::vector<uint8_t> bytes(found->second.size);
  if (pread(found->second.memoryFile, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
    return {};
  return bytes;
}

int SimulatedDevices::OnScreen() {
  MutexAutoLock hold(mLock);
  // The stored state may be stale, as nothing updates it between calls.
  Advance();
  return mShown;
}

int SimulatedDevices::Open(const std::string& path, int) {
  MutexAutoLock hold(mLock);
  if (mMissing.count(path)) return Fail(ENOENT);
  Node node;
  if (path == vemto::DevicePath(kScrollerDevice))
    node = Node::Scroller;
  else if (path == vemto::DevicePath(kIpuDevice))
    node = Node::Ipu;
  else
    return Fail(ENOENT);
  // Numbers only grow, so a closed descriptor is not mistaken for a newer one.
  int fd = mNextFd++;
  mDescriptors[fd] = node;
  return fd;
}

int SimulatedDevices::Close(int fd) {
  MutexAutoLock hold(mLock);
  auto found = mDescriptors.find(fd);
  if (found == mDescriptors.end()) return Fail(EBADF);
  mDescriptors.erase(found);
  // Only the holder's close stops the scroll; another opener's close leaves it running. Waiters on
  // other threads are woken by EndScroll.
  if (fd == mLockHolder) {
    mLockHolder = -1;
    EndScroll();
  }
  return 0;
}

int SimulatedDevices::Ioctl(int fd, unsigned long request, void* argument) {
  MutexAutoLock hold(mLock);
  auto found = mDescriptors.find(fd);
  if (found == mDescriptors.end() || !argument) return Fail(EBADF);
  if (found->second == Node::Ipu) return IpuIoctl(request, static_cast<uint32_t*>(argument));
  auto* record = static_cast<DeviceRecord*>(argument);
  // The record's first word must repeat the request number. A mismatch is refused before logging,
  // so it leaves no trace in the log.
  if (record->command() != request) return Fail(EINVAL);
  // Logged as a copy before any injected failure or lock check, so tests also see commands that
  // were refused.
  mLog.push_back(*record);
  if (mFailing.count(record->command())) return Fail(EIO);
  return ScrollerIoctl(fd, *record);
}

// Time one buffer stays up: 2 ticks at 60 Hz give 33333 microseconds. A rate of 0 gives 0, so a
// queued buffer is due at once.
int64_t SimulatedDevices::CycleMicroseconds() const {
  return mRefreshRate ? int64_t(mTicks) * 1000000 / mRefreshRate : 0;
}

// Before start nothing moves, so a buffer set between on and start stays queued. With a cycle of
// 33333, a swap due at 33333 but noticed at 40000 is dated 33333, which keeps the rhythm free of
// call delays. If nothing is queued by 100000, the start time moves to 66667, making the next
// buffer due immediately.
void SimulatedDevices::Advance() {
  if (!mStarted || mShown < 0) return;
  const int64_t cycle = CycleMicroseconds();
  const int64_t now = NowMicroseconds();
  while (mQueued >= 0 && now >= mShownSince + cycle) {
    mShownSince += cycle;
    mShown = mQueued;
    mQueued = -1;
  }
  // With nothing queued the buffer on screen stays there, and the next one
  // queued takes its place no sooner than it comes: after a pause the
  // device does not rush through the buffers it missed.
  if (mQueued < 0 && now > mShownSince + cycle) mShownSince = now - cycle;
}

// The configured ticks and the lock holder survive, so a holder can scroll again with on and
// start. The notification lets every blocked wait see that mStarted is false.
void SimulatedDevices::EndScroll() {
  mOn = mStarted = false;
  mShown = mQueued = -1;
  mChanged.NotifyAll();
}

int SimulatedDevices::ScrollerIoctl(int fd, DeviceRecord& record) {
  const uint32_t command = record.command();
  if (command == kCmdLock) {
    if (mLockHolder != -1 && mLockHolder != fd) return Fail(EBUSY);
    mLockHolder = fd;
    return 0;
  }
  if (command == kCmdUnlock) {
    // Unlocking without holding the lock succeeds and changes nothing.
    if (mLockHolder == fd) {
      mLockHolder = -1;
      EndScroll();
    }
    return 0;
  }
  // Every command past this point belongs to the lock holder. Catching up before the switch makes
  // each one act on the current screen, so a set after an overdue swap compares with the buffer
  // now shown.
  if (mLockHolder != fd) return Fail(EPERM);
  Advance();
  switch (command) {
    case kCmdConfigure:
      mTicks = record.get<uint16_t>(10);
      return 0;
    case kCmdOn:
      mOn = true;
      // The lowest bit selects one of two buffers.
      mShown = record.get<uint8_t>(24) & 1;
      mShownSince = NowMicroseconds();
      mChanged.NotifyAll();
      return 0;
    case kCmdSet: {
      int index = record.get<uint8_t>(4) & 1;
      // Queuing the buffer already on screen is ignored. With two buffers, whatever gets queued is
      // the other one, so repeating a set changes nothing.
      if (index != mShown) mQueued = index;
      // A sleeping wait may have been using the long timeout and must now recompute it for the
      // coming swap.
      mChanged.NotifyAll();
      return 0;
    }
    case kCmdStart:
      if (!mOn) return Fail(EINVAL);
      mStarted = true;
      // The first buffer gets its full cycle from start, not from on.
      mShownSince = NowMicroseconds();
      return 0;
    case kCmdWait: {
      const int index = record.get<uint8_t>(4) & 1;
      // Waiting releases mLock, so another thread can set, stop or close meanwhile; all conditions
      // are therefore checked again on each pass. With buffer 0 shown and nothing queued, a wait
      // for 0 blocks until a set of 1 has been swapped in.
      for (;;) {
        Advance();
        if (!mStarted && mFailWaitsEndedByClose) return Fail(EBADF);
        if (!mStarted || (index != mShown && index != mQueued)) return 0;
        int64_t left = mShownSince + CycleMicroseconds() - NowMicroseconds();
        // Rounded up so the wait does not wake just short of the swap: 33333 microseconds become
        // 34 ms. An overdue swap still waits 1 ms.
        uint32_t ms = uint32_t(left > 0 ? (left + 999) / 1000 : 1);
        // Holding no other lock: the platform clock (real or virtual) ends it.
        mChanged.Wait(PR_MillisecondsToInterval(mQueued >= 0 ? ms : 1000));
      }
    }
    case kCmdOff:
    case kCmdStop:
      EndScroll();
      return 0;
    default:
      return 0;  // destination and visibility: only logged
  }
}

int SimulatedDevices::IpuIoctl(unsigned long request, uint32_t* argument) {
  if (request == kIpuAlloc) {
    // The countdown comes first, so an injected failure creates no file and uses up no address.
    if (mAllocationsUntilFailure > 0 && --mAllocationsUntilFailure == 0) return Fail(ENOMEM);
    uint32_t size = *argument;
    int file = memfd_create("ipu-buffer", MFD_CLOEXEC);
    if (file < 0 || ftruncate(file, size) != 0) {
      if (file >= 0) ::close(file);
      return Fail(ENOMEM);
    }
    uint32_t paddr = mNextAddress;
    // Addresses advance in steps of 0x100000: a size of 0x180000 moves the next one on by
    // 0x200000. They are not reused after a free.
    mNextAddress += (size + 0xFFFFF) & ~0xFFFFFu;
    mBuffers[paddr] = {file, size};
    *argument = paddr;
    return 0;
  }
  if (request == kIpuFree) {
    auto found = mBuffers.find(*argument);
    if (found == mBuffers.end()) return Fail(EINVAL);
    ::close(found->second.memoryFile);
    // Mappings of this buffer stay valid and counted until Unmap, since a mapping outlives the
    // closing of its file.
    mBuffers.erase(found);
    return 0;
  }
  return Fail(ENOTTY);
}

// The offset is the buffer's made-up address, used only for lookup; the real mapping starts at 0
// in the memory file. Invalid requests are refused before the countdown and do not use it up.
// Failures return MAP_FAILED, as mmap does, rather than -1 through Fail.
void* SimulatedDevices::Map(size_t length, int protection, int flags, int fd, off_t offset) {
  MutexAutoLock hold(mLock);
  auto descriptor = mDescriptors.find(fd);
  auto buffer = mBuffers.find(uint32_t(offset));
  if (descriptor == mDescriptors.end() || descriptor->second != Node::Ipu ||
      buffer == mBuffers.end() || length > buffer->second.size) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  if (mMappingsUntilFailure > 0 && --mMappingsUntilFailure == 0) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  void* address = mmap(nullptr, length, protection, flags, buffer->second.memoryFile, 0);
  if (address != MAP_FAILED) mMappings[address] = length;
  return address;
}

int SimulatedDevices::Unmap(void* address, size_t length) {
  MutexAutoLock hold(mLock);
  auto found = mMappings.find(address);
  // Partial unmapping is refused: address and length must both match what Map recorded.
  if (found == mMappings.end() || found->second != length) return Fail(EINVAL);
  mMappings.erase(found);
  return munmap(address, length);
}

}  // namespace vemto::testing
