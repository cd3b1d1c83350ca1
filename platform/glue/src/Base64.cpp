#include "vemto/Base64.h"

#include "nsString.h"

uint32_t Base64::getDecodedLength(const nsACString& aEncoded) {
  const char* text = aEncoded.BeginReading();
  uint32_t length = aEncoded.Length();
  if (length != 0 && length % 4 == 0 && text[length - 1] == '=') {
    length -= text[length - 2] == '=' ? 2 : 1;
  }
  // Three bytes per four characters; a last group of two or three
  // characters gives one or two. Written so that no length overflows.
  return (length / 4) * 3 + ((length % 4) * 3) / 4;
}
