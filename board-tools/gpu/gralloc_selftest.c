/* Walks two full-screen buffers through the graphics buffer allocator's
 * whole life, printing a line before each step. A step that fails is
 * reported on one line of standard error; the steps that need its result
 * are skipped (a handle that was not allocated is never passed on), and the
 * program exits 1. */
#include <stdio.h>

#include "hardware/gralloc.h"

enum { kWidth = 1920, kHeight = 1080 };

static int failed(const char* what) {
  fprintf(stderr, "%s failed!\n", what);
  return 0;
}

/* One buffer from allocation to release; 1 when every step succeeded. */
static int exercise_buffer(const gralloc_module_t* module, alloc_device_t* device, const char* name,
                           int format) {
  char what[64];
  buffer_handle_t handle = NULL;
  int stride = 0;
  printf("\ntest %s alloc\n", name);
  if (device->alloc(device, kWidth, kHeight, format, 0, &handle, &stride) != 0 || !handle) {
    snprintf(what, sizeof what, "%s alloc", name);
    return failed(what);
  }

  int ok = 1;
  printf("test %s registerBuffer\n", name);
  if (module->registerBuffer(module, handle) != 0) {
    snprintf(what, sizeof what, "%s registerBuffer", name);
    ok = failed(what);
  } else {
    void* address = NULL;
    printf("test %s lock\n", name);
    if (module->lock(module, handle, 0, 0, 0, kWidth, kHeight, &address) != 0) {
      snprintf(what, sizeof what, "%s lock", name);
      ok = failed(what);
    } else {
      printf("test %s unlock %p\n", name, address);
      if (module->unlock(module, handle) != 0) {
        snprintf(what, sizeof what, "%s unlock", name);
        ok = failed(what);
      }
    }
    printf("test %s unregisterBuffer\n", name);
    if (module->unregisterBuffer(module, handle) != 0) {
      snprintf(what, sizeof what, "%s unregisterBuffer", name);
      ok = failed(what);
    }
  }
  printf("test %s free\n", name);
  if (device->free(device, handle) != 0) {
    snprintf(what, sizeof what, "%s free", name);
    ok = failed(what);
  }
  return ok;
}

static int exercise_allocator(void) {
  const struct hw_module_t* found = NULL;
  if (hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &found) != 0 || !found) {
    fprintf(stderr, "gralloc module open failed!\n");
    return 0;
  }
  const gralloc_module_t* module = (const gralloc_module_t*)found;

  printf("\ntest gpu gralloc open\n");
  struct hw_device_t* opened = NULL;
  if (!found->methods || found->methods->open(found, GRALLOC_HARDWARE_GPU0, &opened) != 0 ||
      !opened) {
    fprintf(stderr, "gpu gralloc device open failed!\n");
    return 0;
  }
  alloc_device_t* device = (alloc_device_t*)opened;
  printf("gpu gralloc device %p\n", (void*)device);

  int ok = exercise_buffer(module, device, "handle24", HAL_PIXEL_FORMAT_RGBX_8888);
  ok &= exercise_buffer(module, device, "handle32", HAL_PIXEL_FORMAT_RGBA_8888);

  printf("\ntest gpu gralloc close\n");
  if (device->common.close(&device->common) != 0) return failed("gpu gralloc device close");
  printf("gpu gralloc closed\n");
  return ok;
}

int main(void) {
  printf("\nbegin\n");
  int ok = exercise_allocator();
  printf("\nend\n");
  return ok ? 0 : 1;
}
