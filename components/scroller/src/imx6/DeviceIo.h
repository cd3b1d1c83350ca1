// The one door from the driver to its device nodes: open, ioctl, mmap,
// munmap and close. On a device it is the kernel; tests put simulated
// devices in its place.
#ifndef VEMTO_SCROLLER_DEVICEIO_H
#define VEMTO_SCROLLER_DEVICEIO_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vemto::scroller {

// Each call answers as its system call does (errno set on failure).
class DeviceIo {
 public:
  virtual ~DeviceIo() = default;
  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual void* Map(size_t length, int protection, int flags, int fd, off_t offset) = 0;
  virtual int Unmap(void* address, size_t length) = 0;
  virtual int Close(int fd) = 0;
};

// What the driver talks to now.
DeviceIo& Devices();
// Puts `devices` in the kernel's place (nullptr: the kernel again). The
// caller keeps it alive while installed.
void InstallDevices(DeviceIo* devices);

}  // namespace vemto::scroller

#endif
