// A test implementation of nsIReflectionProbe that records every call and
// what it received, and answers with values the test chose.
#ifndef REFLECTION_PROBE_H
#define REFLECTION_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

#include "nsIReflectionProbe.h"
#include "nsString.h"

struct ProbeNumbers {
  uint8_t u8 = 0;
  int16_t i16 = 0;
  float f = 0;
  int32_t i32 = 0;
  double d = 0;
  int64_t i64 = 0;
  uint16_t u16 = 0;
  float f2 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  double d2 = 0;
  bool b = false;
  char c = 0;
  char16_t wc = 0;
};

class ReflectionProbe final : public nsIReflectionProbe {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIREFLECTIONPROBE

  ReflectionProbe() = default;

  nsrefcnt RefCount() const { return mRefCnt.get(); }

  // Method names in call order: the IDL name, with "/get" or "/set" for
  // attribute accessors.
  std::vector<std::string> calls;

  // What the in-parameters carried.
  ProbeNumbers numbers;
  int32_t outsA = 0;
  double scaledIn = 0;
  std::string s, cs, u8;
  std::u16string ws, as, dom, ioIn;
  nsIID ref{}, ptr{};
  bool ptrWasNull = false;
  nsISupports* peer = nullptr;  // not owned: only compared
  nsISupports* typed = nullptr;
  nsIID typedIID{};
  std::vector<int32_t> arrayNumbers;
  std::vector<std::string> arrayTexts;
  std::vector<nsISupports*> arrayObjects;
  std::string sizedBytes;
  std::u16string sizedWide;
  int32_t required = 0, extra = 0;
  int32_t counter = 0;

 private:
  ~ReflectionProbe() = default;
};

#endif
