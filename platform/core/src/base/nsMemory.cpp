/*
 * Wraps the C heap and builds terminated string copies on it, which callers release with NS_Free.
 */
#include "nsMemory.h"

#include <cstdlib>
#include <cstring>

// A zero size becomes one byte, so a null result means failure.
void* NS_Alloc(size_t size) { return std::malloc(size ? size : 1); }
void* NS_Realloc(void* ptr, size_t size) { return std::realloc(ptr, size ? size : 1); }
void NS_Free(void* ptr) { std::free(ptr); }

char* NS_strndup(const char* s, size_t len) {
  if (!s) return nullptr;
  char* out = static_cast<char*>(NS_Alloc(len + 1));
  if (!out) return nullptr;
  // Copies exactly len bytes, even past an embedded terminator, so s must have that many readable.
  std::memcpy(out, s, len);
  out[len] = '\0';
  return out;
}

char* NS_strdup(const char* s) { return s ? NS_strndup(s, std::strlen(s)) : nullptr; }

char16_t* NS_strdup(const char16_t* s) {
  if (!s) return nullptr;
  size_t len = 0;
  while (s[len]) ++len;
  auto* out = static_cast<char16_t*>(NS_Alloc((len + 1) * sizeof(char16_t)));
  if (!out) return nullptr;
  std::memcpy(out, s, (len + 1) * sizeof(char16_t));
  return out;
}
