/*
 * Forwards each operation to the system call of the same purpose, so failures arrive as -1 with
 * errno set; only the path comes from bootwatch_device_path.
 */
#include "watchdog_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "device/device_path.h"

int watchdog_path(char* path, size_t size) {
  return bootwatch_device_path("/dev/watchdog", path, size);
}

int watchdog_open(const char* path) { return open(path, O_WRONLY | O_CLOEXEC); }

int watchdog_ioctl(int fd, unsigned long request, void* argument) {
  return ioctl(fd, request, argument);
}

ssize_t watchdog_write(int fd, const void* bytes, size_t count) { return write(fd, bytes, count); }

int watchdog_close(int fd) { return close(fd); }
