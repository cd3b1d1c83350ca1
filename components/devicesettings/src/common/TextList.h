// The lists of texts and numbers the settings areas hand out: the caller
// frees the array and each text, so a list under construction frees what it
// holds unless it was handed out.
#ifndef DEVICESETTINGS_COMMON_TEXTLIST_H
#define DEVICESETTINGS_COMMON_TEXTLIST_H

#include <algorithm>
#include <cstdint>

#include "nsMemory.h"

namespace vemto::devicesettings {

class TextList {
 public:
  explicit TextList(uint32_t length) : size(length) {
    texts = static_cast<char**>(NS_Alloc(length * sizeof(char*)));
    if (texts) std::fill(texts, texts + length, nullptr);
  }
  ~TextList() {
    if (texts) NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(size, texts);
  }
  TextList(const TextList&) = delete;
  TextList& operator=(const TextList&) = delete;

  // Hands the array to the caller; the list owns nothing afterwards.
  char** Release() {
    char** handed = texts;
    texts = nullptr;
    return handed;
  }
  void HandOut(uint32_t* aCount, char*** aTexts) {
    *aCount = size;
    *aTexts = Release();
  }

  const uint32_t size;
  char** texts;  // null when the allocation failed
};

// An array of numbers under construction, freed unless handed out.
template <class T>
class NumberList {
 public:
  explicit NumberList(uint32_t length) : values(static_cast<T*>(NS_Alloc(length * sizeof(T)))) {}
  ~NumberList() { NS_Free(values); }
  NumberList(const NumberList&) = delete;
  NumberList& operator=(const NumberList&) = delete;

  T* Release() {
    T* handed = values;
    values = nullptr;
    return handed;
  }

  T* values;  // null when the allocation failed
};

}  // namespace vemto::devicesettings

#endif
