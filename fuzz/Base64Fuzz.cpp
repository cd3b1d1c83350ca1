// Outside text as Base64 (an Authorization header, a token): a buffer of the
// size that Base64::getDecodedLength gives must hold whatever
// PL_Base64Decode writes. That library is not instrumented, so guard bytes
// after the buffer, filled once with 0x00 and once with 0xFF, must stay.
#include <plbase64.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "nsString.h"
#include "vemto/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > UINT32_MAX) return 0;  // PL_Base64Decode takes 0 as "use strlen"
  const char* text = reinterpret_cast<const char*>(data);
  const uint32_t length = Base64::getDecodedLength(nsDependentCSubstring(text, uint32_t(size)));
  for (char fill : {'\x00', '\xff'}) {
    std::string buffer(length + 16, fill);
    PL_Base64Decode(text, uint32_t(size), buffer.data());
    if (buffer.find_first_not_of(fill, length) != std::string::npos) std::abort();
  }
  return 0;
}
