/* The watchdog device as the watchdog tools use it. On the board these are
 * the system calls on /dev/watchdog (under the device root); the tools'
 * tests link a recorder in their place. */
#ifndef BOARD_TOOLS_WATCHDOG_DEVICE_H
#define BOARD_TOOLS_WATCHDOG_DEVICE_H

#include <stddef.h>
#include <sys/types.h>

/* Fills path with the device's path; 0, or -1 when it does not fit. */
int watchdog_path(char* path, size_t size);
/* A write-only descriptor, or -1 with errno set. */
int watchdog_open(const char* path);
int watchdog_ioctl(int fd, unsigned long request, void* argument);
ssize_t watchdog_write(int fd, const void* bytes, size_t count);
int watchdog_close(int fd);

#endif
