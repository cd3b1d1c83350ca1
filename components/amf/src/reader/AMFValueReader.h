// Reads the values of one AMF packet into platform variants and property
// bags: AMF0 values, and the AMF3 values that marker 0x11 switches to.
//
// AMF3 values may point back at earlier strings, objects and traits of the
// same header or body value; the tables they index start empty for each
// header and body value (StartValue) and are shared by every 0x11 value
// inside it. A reference to an entry not yet seen, or to a container still
// being read (a cycle), fails the read.
#ifndef AMF_READER_AMFVALUEREADER_H
#define AMF_READER_AMFVALUEREADER_H

#include <cstdint>
#include <vector>

#include "codec/AMFNesting.h"
#include "nsCOMPtr.h"
#include "nsIAMFInputStream.h"
#include "nsIVariant.h"
#include "nsIWritableVariant.h"
#include "nsString.h"
#include "reader/AMF3Tables.h"

class nsIWritablePropertyBag;

namespace vemto::amf {

class ValueReader {
 public:
  explicit ValueReader(nsIAMFInputStream* aStream) : mStream(aStream) {}

  // Forgets the AMF3 tables of the previous header or body value.
  void StartValue();

  // One AMF0 value after its marker.
  nsresult ReadAMF0(uint8_t aMarker, nsCOMPtr<nsIVariant>& aValue);

 private:
  nsresult ReadAMF3(uint8_t aMarker, nsCOMPtr<nsIVariant>& aValue);
  nsresult ReadNextAMF0(nsCOMPtr<nsIVariant>& aValue);
  nsresult ReadNextAMF3(nsCOMPtr<nsIVariant>& aValue);

  nsresult ReadObjectAMF0(nsCOMPtr<nsIVariant>& aValue);
  nsresult ReadMembersAMF0(nsIWritablePropertyBag* aBag);
  nsresult ReadStrictArray(nsCOMPtr<nsIVariant>& aValue);
  // aCount values in AMF0 or AMF3, as an array variant.
  nsresult ReadElements(uint32_t aCount, bool aAMF3, nsCOMPtr<nsIVariant>& aValue);

  nsresult ReadObjectAMF3(nsCOMPtr<nsIVariant>& aValue);
  // AMF3 members from aName (already read) up to the empty name.
  nsresult ReadNamedMembers(nsCString& aName, nsIWritablePropertyBag* aBag);
  nsresult ReadArrayAMF3(nsCOMPtr<nsIVariant>& aValue);
  nsresult ReadByteArray(nsCOMPtr<nsIVariant>& aValue);

  nsCOMPtr<nsIAMFInputStream> mStream;
  ContainerDepth mDepth;
  AMF3Tables<nsIVariant> mTables;
};

// The elements of an array as they arrive, set into aValue at the end.
nsresult SetElements(const std::vector<nsCOMPtr<nsIVariant>>& aElements,
                     nsIWritableVariant* aValue);

}  // namespace vemto::amf

#endif
