/*
 * Turns a size and a 64-bit stamp into a quoted tag by filling an nsID and printing it.
 * FormatFileTag digests a file's identity and passes it to FormatVersionTag, which uses the digest
 * as the stamp and may mark the tag weak.
 */
#include "io/entry/EntityTag.h"

#include "nsID.h"
#include "vemto/ContentVersion.h"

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
  // Lowest byte first: size 5 and time 0x0102 print as "00000005-0000-0000-0201-000000000000".
  for (int i = 0; i < 8; ++i) record.m3[i] = uint8_t(time >> (8 * i));

  char text[nsID::kIDStringLength];
  record.ToProvidedString(text);
  text[0] = '"';
  text[nsID::kIDStringLength - 2] = '"';
  // The length constant counts the terminating null, so the closing quote sits two before it and
  // the null stays out of the tag.
  tag.Assign(text, nsID::kIDStringLength - 1);
}

void FormatVersionTag(uint64_t size, uint64_t versionDigest, int64_t changedSeconds,
                      int64_t changedNanoseconds, nsACString& tag) {
  // The cast only reinterprets the digest; FormatEntityTag casts it back to the same 64 bits.
  FormatEntityTag(size, int64_t(versionDigest), tag);
  if (!vemto::ChangeTimeSettled(changedSeconds, changedNanoseconds)) tag.Insert("W/", 0);
}

void FormatFileTag(const FileIdentity& identity, uint64_t size, nsACString& tag) {
  FormatVersionTag(size,
                   vemto::DigestOf({uint64_t(identity.device), uint64_t(identity.inode),
                                    uint64_t(identity.changedSeconds),
                                    uint64_t(identity.changedNanoseconds), size}),
                   identity.changedSeconds, identity.changedNanoseconds, tag);
}

}  // namespace vemto::webserver
