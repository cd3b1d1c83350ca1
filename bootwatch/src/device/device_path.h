/* Fixed device paths ("/dev/nvram") mapped under the device root, the same
 * rule as the platform's vemto::DevicePath: VEMTO_DEVICE_ROOT when it is set
 * and not "/", else the path as it is. Tests point the root at a folder. */
#ifndef BOOTWATCH_DEVICE_PATH_H
#define BOOTWATCH_DEVICE_PATH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the mapped path of absolute_path into out; 0, or -1 (errno
 * ENAMETOOLONG) when it does not fit. */
int bootwatch_device_path(const char* absolute_path, char* out, size_t size);

/* open() of the mapped path; -1 with errno set on failure. */
int bootwatch_open_device(const char* absolute_path, int flags);

#ifdef __cplusplus
}
#endif

#endif
