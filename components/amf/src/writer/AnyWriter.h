// Writes first-generation values (nsIAMFAny, and the nsIAMFArray a value
// holds) in AMF0 or AMF3, by an encoding flag: 1 AMF0; 2 AMF3 where an AMF0
// value is expected (numbers, nulls in AMF0 and strings of up to 65535
// bytes stay in their AMF0 forms there, the rest goes behind the switch
// marker); 6 inside an AMF3 value.
#ifndef AMF_WRITER_ANYWRITER_H
#define AMF_WRITER_ANYWRITER_H

#include <cstdint>

#include "codec/WireWriter.h"
#include "nsCOMPtr.h"
#include "nsIAMFAny.h"
#include "nsIAMFArray.h"
#include "nsIAMFOutputStream.h"
#include "nsStringFwd.h"

namespace vemto::amf {

class AnyWriter {
 public:
  static constexpr uint16_t kAMF0 = 1;
  static constexpr uint16_t kAMF3 = 2;
  static constexpr uint16_t kInsideAMF3 = 4;

  explicit AnyWriter(nsIAMFOutputStream* aStream) : mWire(aStream) {}

  // One value; a null is written as null.
  nsresult WriteData(nsIAMFAny* aValue, uint16_t aFlag);

 private:
  nsresult WriteArray(nsIAMFArray* aArray, uint16_t aFlag);
  nsresult WriteArrayAMF3(nsIAMFArray* aArray, uint32_t aLength, uint32_t aCount, uint16_t aFlag);
  nsresult WriteArrayAMF0(nsIAMFArray* aArray, uint32_t aLength, uint32_t aCount, uint16_t aFlag);
  // The named entries, each as its key (AMF3 name or AMF0 UTF) and value.
  nsresult WriteNamedEntries(nsIAMFArray* aArray, uint16_t aFlag);
  // The element under index aIndex.
  nsresult WriteElement(nsIAMFArray* aArray, uint32_t aIndex, uint16_t aFlag);

  nsresult WriteNull(uint16_t aFlag);
  nsresult WriteBoolean(bool aValue, uint16_t aFlag);
  nsresult WriteNumber(double aValue, uint16_t aFlag);
  nsresult WriteInteger(uint32_t aPattern, uint16_t aFlag);
  nsresult WriteString(const nsACString& aText, uint16_t aFlag);
  nsresult WriteByteArray(uint32_t aLength, const uint8_t* aBytes, uint16_t aFlag);

  WireWriter mWire;
};

}  // namespace vemto::amf

#endif
