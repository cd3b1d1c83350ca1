// Reads the values of one AMF packet into first-generation values: every
// value an nsIAMFAny, every array and object an nsIAMFArray held by one.
// AMF0 booleans are true only for the byte 1, dates read as their number,
// typed objects keep their class name under "_explicitType" and ECMA
// arrays their declared count as length; AMF3 integers keep their raw
// 29-bit pattern.
//
// The AMF3 references, the input bounds and the nesting bound are those of
// the second-generation reader: the tables start empty for each header and
// body value (StartValue), and a reference to an entry not yet seen, or to
// a container still being read, fails the read.
#ifndef AMF_READER_AMFANYREADER_H
#define AMF_READER_AMFANYREADER_H

#include <cstdint>
#include <vector>

#include "codec/AMFNesting.h"
#include "nsCOMPtr.h"
#include "nsIAMFAny.h"
#include "nsIAMFArray.h"
#include "nsIAMFInputStream.h"
#include "nsString.h"
#include "reader/AMF3Tables.h"

namespace vemto::amf {

class AnyReader {
 public:
  explicit AnyReader(nsIAMFInputStream* aStream) : mStream(aStream) {}

  // Forgets the AMF3 tables of the previous header or body value.
  void StartValue();

  // One AMF0 value after its marker.
  nsresult ReadAMF0(uint8_t aMarker, nsCOMPtr<nsIAMFAny>& aValue);

 private:
  nsresult ReadAMF3(uint8_t aMarker, nsCOMPtr<nsIAMFAny>& aValue);
  nsresult ReadNext(bool aAMF3, nsCOMPtr<nsIAMFAny>& aValue);

  // AMF0 object members up to the end marker, into aArray.
  nsresult ReadMembersAMF0(nsIAMFArray* aArray);
  nsresult ReadContainerAMF0(uint8_t aMarker, nsCOMPtr<nsIAMFArray>& aArray);
  nsresult ReadStrictArray(nsIAMFArray* aArray);

  nsresult ReadObjectAMF3(nsCOMPtr<nsIAMFAny>& aValue);
  nsresult ReadArrayAMF3(nsCOMPtr<nsIAMFAny>& aValue);
  nsresult ReadByteArray(nsCOMPtr<nsIAMFAny>& aValue);

  nsCOMPtr<nsIAMFInputStream> mStream;
  ContainerDepth mDepth;
  AMF3Tables<nsIAMFAny> mTables;
};

}  // namespace vemto::amf

#endif
