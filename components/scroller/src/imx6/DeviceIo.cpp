/*
 * Passes device calls straight to the system calls unless InstallDevices has stored another
 * DeviceIo in the atomic pointer, which Devices looks up each time it is called.
 */
#include "imx6/DeviceIo.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace vemto::scroller {
namespace {

class KernelDevices final : public DeviceIo {
 public:
  int Open(const std::string& path, int flags) override {
    // O_CLOEXEC keeps the descriptor out of programs this process starts with exec.
    return open(path.c_str(), flags | O_CLOEXEC);
  }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    return ioctl(fd, request, argument);
  }
  void* Map(size_t length, int protection, int flags, int fd, off_t offset) override {
    return mmap(nullptr, length, protection, flags, fd, offset);
  }
  int Unmap(void* address, size_t length) override { return munmap(address, length); }
  int Close(int fd) override { return close(fd); }
};

KernelDevices gKernel;
std::atomic<DeviceIo*> gInstalled{nullptr};

}  // namespace

DeviceIo& Devices() {
  // Pairs with the release store, so a thread that sees the pointer also sees the object's earlier
  // setup.
  DeviceIo* installed = gInstalled.load(std::memory_order_acquire);
  return installed ? *installed : gKernel;
}

void InstallDevices(DeviceIo* devices) { gInstalled.store(devices, std::memory_order_release); }

}  // namespace vemto::scroller
