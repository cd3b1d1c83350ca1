/* The graphics buffer allocator module ("gralloc") and its allocator
 * device ("gpu0"), as the loader hands them out. */
#ifndef BOARD_TOOLS_GRALLOC_H
#define BOARD_TOOLS_GRALLOC_H

#include <stdint.h>

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GRALLOC_HARDWARE_MODULE_ID "gralloc"
#define GRALLOC_HARDWARE_GPU0 "gpu0"

enum {
  HAL_PIXEL_FORMAT_RGBA_8888 = 1,
  HAL_PIXEL_FORMAT_RGBX_8888 = 2,
};

/* data has no size of its own, so sizeof counts just the three integers before it, 12 bytes with
   4-byte ints. A real handle is allocated larger, with numFds descriptors first in data and
   numInts plain integers after them. */
typedef struct native_handle {
  int version;
  int numFds;
  int numInts;
  int data[0];
} native_handle_t;

typedef const native_handle_t* buffer_handle_t;

/* common has to stay the first member: the loader hands out a pointer to the hw_module_t, which
   the caller casts to this type to reach the functions. */
typedef struct gralloc_module_t {
  struct hw_module_t common;
  int (*registerBuffer)(struct gralloc_module_t const* module, buffer_handle_t handle);
  int (*unregisterBuffer)(struct gralloc_module_t const* module, buffer_handle_t handle);
  int (*lock)(struct gralloc_module_t const* module, buffer_handle_t handle, int usage, int l,
              int t, int w, int h, void** vaddr);
  int (*unlock)(struct gralloc_module_t const* module, buffer_handle_t handle);
  int (*perform)(struct gralloc_module_t const* module, int operation, ...);
  void* reserved_proc[7];
} gralloc_module_t;

/* Comes from the module's open as a pointer to common, which is therefore first here too, and is
   given back through common.close. */
typedef struct alloc_device_t {
  struct hw_device_t common;
  int (*alloc)(struct alloc_device_t* dev, int w, int h, int format, int usage,
               buffer_handle_t* handle, int* stride);
  int (*free)(struct alloc_device_t* dev, buffer_handle_t handle);
  void (*dump)(struct alloc_device_t* dev, char* buff, int buff_len);
  void* reserved_proc[7];
} alloc_device_t;

#ifdef __cplusplus
}
#endif

#endif
