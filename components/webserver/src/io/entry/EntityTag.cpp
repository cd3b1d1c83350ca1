#include "io/entry/EntityTag.h"

#include "nsID.h"

namespace vemto::webserver {

void FormatEntityTag(uint64_t size, int64_t timeMicroseconds, nsACString& tag) {
  // The identifier's fields read the record's bytes as little-endian
  // numbers; filling them from the values directly gives the same text on
  // any byte order.
  nsID record;
  record.m0 = uint32_t(size);
  record.m1 = uint16_t(size >> 32);
  record.m2 = uint16_t(size >> 48);
  const uint64_t time = uint64_t(timeMicroseconds);
  for (int i = 0; i < 8; ++i) record.m3[i] = uint8_t(time >> (8 * i));

  char text[nsID::kIDStringLength];
  record.ToProvidedString(text);
  text[0] = '"';
  text[nsID::kIDStringLength - 2] = '"';
  tag.Assign(text, nsID::kIDStringLength - 1);
}

}  // namespace vemto::webserver
