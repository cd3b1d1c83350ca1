// Sizes of Base64 text (standard alphabet, "=" padding) for decoding it
// with NSPR's PL_Base64Decode into a buffer of one's own.
#ifndef VEMTO_GLUE_BASE64_H
#define VEMTO_GLUE_BASE64_H

#include <cstdint>

#include "nsStringFwd.h"

class Base64 {
 public:
  // The number of bytes PL_Base64Decode(text, length, buffer) writes for
  // aEncoded: exactly the decoded size when the text is Base64, padded or
  // not, and, for a text that it refuses, never less than what it wrote
  // before it stopped. So a buffer of this size always suffices, and 0 means
  // nothing to decode. Like PL_Base64Decode, it drops "=" padding only from a
  // text whose length is a multiple of four.
  static uint32_t getDecodedLength(const nsACString& aEncoded);
};

#endif
