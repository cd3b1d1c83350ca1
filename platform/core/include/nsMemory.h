// The one allocator pair of the platform: everything handed across an
// interface (out strings, out arrays) is allocated with NS_Alloc and freed
// by the caller with NS_Free.
#ifndef VEMTO_NSMEMORY_H
#define VEMTO_NSMEMORY_H

#include <cstddef>
#include <cstdint>

void* NS_Alloc(size_t size);
void* NS_Realloc(void* ptr, size_t size);
void NS_Free(void* ptr);

// Copies of NUL-terminated text, allocated with NS_Alloc; nullptr on failure.
char* NS_strdup(const char* s);
char16_t* NS_strdup(const char16_t* s);
char* NS_strndup(const char* s, size_t len);

// Frees an array of NS_Alloc'ed pointers and then the array itself.
#define NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(size, array)                                \
  do {                                                                                    \
    for (int32_t iter_ = int32_t(size) - 1; iter_ >= 0; --iter_) NS_Free((array)[iter_]); \
    NS_Free(array);                                                                       \
  } while (0)

// Releases an array of interface pointers and then frees the array.
#define NS_FREE_XPCOM_ISUPPORTS_POINTER_ARRAY(size, array)       \
  do {                                                           \
    for (int32_t iter_ = int32_t(size) - 1; iter_ >= 0; --iter_) \
      if ((array)[iter_]) (array)[iter_]->Release();             \
    NS_Free(array);                                              \
  } while (0)

#endif
