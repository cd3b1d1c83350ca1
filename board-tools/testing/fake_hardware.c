/* The hardware-module loader of the tests: it offers one module, "gralloc",
 * whose allocator device "gpu0" records every call (gpu_recorder.h) and
 * names the buffers it makes h1, h2, ... in order; a handle it did not make (or
 * already freed) is recorded as "unknown". */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gpu_recorder.h"
#include "hardware/gralloc.h"

/* Limits the buffers alive at one time, not the number made in a run. */
enum { kMaxBuffers = 16 };

/* gBuffers and gSerials share an index, and a null entry in gBuffers marks a free slot. Slots are
   reused but serials are not: after h1 and h2 are made and h1 is freed, the next buffer takes slot
   0 as h3. */
static const native_handle_t* gBuffers[kMaxBuffers];
static int gSerials[kMaxBuffers];
static int gMade;
/* Every successful lock gives out this one area whatever the buffer's size, so only 64 bytes may
   be written through the address. */
static unsigned char gPixels[64];

/* The slot of a live buffer, or -1. */
static int buffer_slot(buffer_handle_t handle) {
  /* The null check matters because a free slot holds null and would otherwise match a null handle. */
  for (int i = 0; i < kMaxBuffers; i++)
    if (handle && gBuffers[i] == handle) return i;
  return -1;
}

/* The slot plus one, so that 0 can mean an unknown handle. This is not the serial that the log
   shows. */
static int buffer_number(buffer_handle_t handle) { return buffer_slot(handle) + 1; }

/* The text lives in one static array that the next call overwrites, so use it before asking for
   another name. */
static const char* name_of(buffer_handle_t handle) {
  static char name[16];
  int slot = buffer_slot(handle);
  if (slot < 0) return "unknown";
  snprintf(name, sizeof name, "h%d", gSerials[slot]);
  return name;
}

static int answer(const char* call) { return gpu_should_fail(call) ? -EINVAL : 0; }

static int alloc_buffer(alloc_device_t* device, int w, int h, int format, int usage,
                        buffer_handle_t* handle, int* stride) {
  (void)device;
  char call[32];
  /* The format is part of the name to list: "alloc:1" fails only the RGBA_8888 requests, which
     lets a test watch a fallback to another format. A plain "alloc" matches nothing. */
  snprintf(call, sizeof call, "alloc:%d", format);
  if (gpu_should_fail(call)) {
    gpu_record("alloc %d %d format %d usage %d -> failed", w, h, format, usage);
    return -ENOMEM;
  }
  for (int i = 0; i < kMaxBuffers; i++) {
    if (gBuffers[i]) continue;
    native_handle_t* made = calloc(1, sizeof *made);
    /* The header's size, as the native handle convention wants it; calloc leaves both counts at 0. */
    made->version = sizeof *made;
    gBuffers[i] = made;
    gSerials[i] = ++gMade;
    *handle = made;
    *stride = w;
    gpu_record("alloc %d %d format %d usage %d -> h%d", w, h, format, usage, gMade);
    return 0;
  }
  /* Reached when all 16 slots are taken; freeing a buffer makes room again. */
  return -ENOMEM;
}

static int free_buffer(alloc_device_t* device, buffer_handle_t handle) {
  (void)device;
  /* The name has to be looked up before the slot is cleared, or the line would read "unknown". */
  gpu_record("free %s", name_of(handle));
  int number = buffer_number(handle);
  if (number == 0) return -EINVAL;
  free((void*)gBuffers[number - 1]);
  gBuffers[number - 1] = NULL;
  /* A failure asked for here changes only the answer: the buffer is already gone, and a second
     free gets -EINVAL. */
  return answer("free");
}

static int close_device(struct hw_device_t* device) {
  gpu_record("close");
  int code = answer("close");
  /* device is also the start of the block open_device allocated, because common is the first
     member of alloc_device_t. It is released even when the close reports failure. */
  free(device);
  return code;
}

static int register_buffer(const gralloc_module_t* module, buffer_handle_t handle) {
  (void)module;
  gpu_record("registerBuffer %s", name_of(handle));
  /* An unknown handle is refused whatever FAKE_GPU_FAIL says; the setting only decides for live
     buffers. */
  return buffer_number(handle) ? answer("registerBuffer") : -EINVAL;
}

static int unregister_buffer(const gralloc_module_t* module, buffer_handle_t handle) {
  (void)module;
  gpu_record("unregisterBuffer %s", name_of(handle));
  return buffer_number(handle) ? answer("unregisterBuffer") : -EINVAL;
}

static int lock_buffer(const gralloc_module_t* module, buffer_handle_t handle, int usage, int l,
                       int t, int w, int h, void** address) {
  (void)module;
  gpu_record("lock %s usage %d rect %d %d %d %d", name_of(handle), usage, l, t, w, h);
  /* On refusal the caller's address is left as it was. */
  if (!buffer_number(handle) || gpu_should_fail("lock")) return -EINVAL;
  *address = gPixels;
  return 0;
}

static int unlock_buffer(const gralloc_module_t* module, buffer_handle_t handle) {
  (void)module;
  gpu_record("unlock %s", name_of(handle));
  return buffer_number(handle) ? answer("unlock") : -EINVAL;
}

static int open_device(const struct hw_module_t* module, const char* id,
                       struct hw_device_t** device) {
  gpu_record("open %s", id);
  if (strcmp(id, GRALLOC_HARDWARE_GPU0) != 0 || gpu_should_fail("open")) return -EINVAL;
  alloc_device_t* made = calloc(1, sizeof *made);
  /* The device's module pointer is not const, so the cast drops the qualifier. */
  made->common.module = (struct hw_module_t*)module;
  made->common.close = close_device;
  made->alloc = alloc_buffer;
  made->free = free_buffer;
  *device = &made->common;
  return 0;
}

static struct hw_module_methods_t gMethods = {open_device};

static gralloc_module_t gModule = {
    .common = {.id = GRALLOC_HARDWARE_MODULE_ID, .name = "recording gralloc", .methods = &gMethods},
    .registerBuffer = register_buffer,
    .unregisterBuffer = unregister_buffer,
    .lock = lock_buffer,
    .unlock = unlock_buffer,
};

int hw_get_module(const char* id, const struct hw_module_t** module) {
  gpu_record("hw_get_module %s", id);
  /* Any other identifier gets -ENOENT, and module is then not written. */
  if (strcmp(id, GRALLOC_HARDWARE_MODULE_ID) != 0 || gpu_should_fail("hw_get_module"))
    return -ENOENT;
  *module = &gModule.common;
  return 0;
}
