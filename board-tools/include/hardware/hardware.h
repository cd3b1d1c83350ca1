/* The board's hardware-module loader (libhardware): a module is found by
 * its identifier and opens devices by name. Only what the board tools use
 * is declared; the layouts are the loader's binary interface. */
#ifndef BOARD_TOOLS_HARDWARE_H
#define BOARD_TOOLS_HARDWARE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct hw_module_t;
struct hw_device_t;

struct hw_module_methods_t {
  int (*open)(const struct hw_module_t* module, const char* id, struct hw_device_t** device);
};

struct hw_module_t {
  uint32_t tag;
  uint16_t module_api_version;
  uint16_t hal_api_version;
  const char* id;
  const char* name;
  const char* author;
  struct hw_module_methods_t* methods;
  void* dso;
#ifdef __LP64__
  uint64_t reserved[32 - 7];
#else
  uint32_t reserved[32 - 7];
#endif
};

struct hw_device_t {
  uint32_t tag;
  uint32_t version;
  struct hw_module_t* module;
#ifdef __LP64__
  uint64_t reserved[12];
#else
  uint32_t reserved[12];
#endif
  int (*close)(struct hw_device_t* device);
};

/* 0 with the module, or a negative error number. */
int hw_get_module(const char* id, const struct hw_module_t** module);

#ifdef __cplusplus
}
#endif

#endif
