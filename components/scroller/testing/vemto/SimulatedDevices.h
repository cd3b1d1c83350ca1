// A test hook: the scroller's device nodes, simulated behind the driver's
// DeviceIo door. Constructing it puts it in the kernel's place; destroying
// it puts the kernel back and gives back whatever is still held.
//
// `/dev/vemto-scroller` (under the device root): one device for every
// opener. Each ioctl record (28 bytes) is kept in the command log, refused
// ones too. Lock (0) fails with EBUSY while another opener holds it; close
// lets go of the lock. After on (10) the buffer named in it is on screen;
// set (9) queues the next one; from start (11) the device ticks on the
// platform clock at the refresh rate: the buffer on screen stays for the
// ticks that configure (7) gave, then the queued one takes its place (at
// once when it comes later than that) and the old one is done. Wait (12) blocks until its buffer is
// neither on screen nor queued; off (13), stop (14), unlock and close end every wait.
//
// `/dev/mxc_ipu`: IPU_ALLOC makes a memory file of the asked size and
// answers a made-up physical address; mapping that descriptor at that
// address as offset maps the memory file; IPU_FREE gives it back.
#ifndef VEMTO_TESTING_SIMULATEDDEVICES_H
#define VEMTO_TESTING_SIMULATEDDEVICES_H

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imx6/DeviceIo.h"
#include "mozilla/CondVar.h"
#include "mozilla/Mutex.h"

namespace vemto::testing {

struct DeviceRecord {
  uint8_t bytes[28];
  uint32_t command() const { return get<uint32_t>(0); }
  template <class T>
  T get(size_t offset) const {
    T value;
    memcpy(&value, bytes + offset, sizeof value);
    return value;
  }
};

class SimulatedDevices final : public vemto::scroller::DeviceIo {
 public:
  SimulatedDevices();
  ~SimulatedDevices() override;
  SimulatedDevices(const SimulatedDevices&) = delete;
  SimulatedDevices& operator=(const SimulatedDevices&) = delete;

  // The scroller device's command log, and just its command numbers.
  std::vector<DeviceRecord> Log() const;
  std::vector<uint32_t> Commands() const;
  void ClearLog();

  // Knobs. Every later ioctl of that command fails with EIO (until false).
  void FailCommand(uint32_t command, bool fail = true);
  // A wait that the scroll's end ends (off, stop, unlock or close, which a
  // driver's close sends while another thread waits) fails with EBADF, as
  // one on a driver closed under it does; otherwise it answers 0.
  void FailWaitsEndedByClose(bool fail = true);
  // The n-th mapping (1-based, counted from now) of an IPU buffer fails.
  void FailMapping(int nth);
  // The n-th IPU_ALLOC (1-based, counted from now) fails.
  void FailAllocation(int nth);
  // Opening the node fails with ENOENT (path as the driver names it,
  // before the device root: "/dev/mxc_ipu").
  void RemoveNode(const std::string& devicePath);
  void SetRefreshRate(uint32_t hertz);

  // What is held: IPU buffers allocated and not freed, live mappings, open
  // descriptors of either node.
  size_t AllocatedBuffers() const;
  size_t Mappings() const;
  size_t OpenDescriptors() const;
  // The bytes of the IPU buffer at that physical address (empty: none).
  std::vector<uint8_t> BufferBytes(uint32_t paddr) const;
  // The buffer on screen (-1: none), by the platform clock now.
  int OnScreen();

  int Open(const std::string& path, int flags) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  void* Map(size_t length, int protection, int flags, int fd, off_t offset) override;
  int Unmap(void* address, size_t length) override;
  int Close(int fd) override;

 private:
  struct Buffer {
    int memoryFile = -1;
    uint32_t size = 0;
  };
  enum class Node { Scroller, Ipu };

  int ScrollerIoctl(int fd, DeviceRecord& record);
  int IpuIoctl(unsigned long request, uint32_t* argument);
  // Moves the screen on to what the clock says (holding mLock).
  void Advance();
  int64_t CycleMicroseconds() const;
  void EndScroll();

  mutable mozilla::Mutex mLock;
  mozilla::CondVar mChanged;
  std::vector<DeviceRecord> mLog;
  std::set<uint32_t> mFailing;
  std::set<std::string> mMissing;
  bool mFailWaitsEndedByClose = false;
  int mMappingsUntilFailure = 0;
  int mAllocationsUntilFailure = 0;
  uint32_t mRefreshRate = 60;
  std::map<int, Node> mDescriptors;
  int mNextFd = 1000;
  int mLockHolder = -1;
  uint16_t mTicks = 0;
  bool mOn = false;
  bool mStarted = false;
  int mShown = -1;
  int mQueued = -1;
  int64_t mShownSince = 0;  // microseconds on the platform clock
  uint32_t mNextAddress = 0x10000000;
  std::map<uint32_t, Buffer> mBuffers;  // by physical address
  std::map<void*, size_t> mMappings;
};

}  // namespace vemto::testing

#endif
