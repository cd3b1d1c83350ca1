// Writes the values of one AMF packet from platform variants and property
// bags: AMF0 values for version-0 packets, AMF3 values (behind the switch
// marker where an AMF0 value is expected) for version-3 packets.
//
// Every string, object and array goes out inline and whole: no reference
// tables are kept, so a value met twice is written twice. Containers nest
// no deeper than the readers accept, which also ends a bag that holds
// itself.
#ifndef AMF_WRITER_AMFVALUEWRITER_H
#define AMF_WRITER_AMFVALUEWRITER_H

#include <cstdint>

#include "codec/AMFNesting.h"
#include "nsCOMPtr.h"
#include "nsIAMFOutputStream.h"
#include "nsIVariant.h"
#include "nsStringFwd.h"

class nsIPropertyBag;
class nsISimpleEnumerator;
class nsVariantArrayHolder;

namespace vemto::amf {

class ValueWriter {
 public:
  explicit ValueWriter(nsIAMFOutputStream* aStream) : mStream(aStream) {}

  // One AMF0 value; nothing in it switches to AMF3.
  nsresult WriteAMF0(nsIVariant* aValue);
  // One AMF3 value. aInside: the bytes go inside an AMF3 value, so no
  // switch marker; outside, some values (null, doubles, large integers, the
  // empty array) go out in their plain AMF0 forms instead.
  nsresult WriteAMF3(nsIVariant* aValue, bool aInside);

  // The scalar forms, shared by both encodings' writers.
  nsresult WriteDoubleAMF0(double aValue);
  nsresult WriteBooleanAMF0(bool aValue);
  nsresult WriteStringAMF0(const nsACString& aText);
  nsresult WriteDoubleAMF3(double aValue);
  nsresult WriteBooleanAMF3(bool aValue);
  nsresult WriteStringAMF3(const nsACString& aText);
  // The U29 header 2L + 1 and the L bytes, as names are written.
  nsresult WriteNameAMF3(const nsACString& aText);
  // A signed or unsigned integer: an AMF3 integer when it fits 29 bits
  // (magnitude below 2^28), else a number (AMF3 inside, AMF0 outside).
  nsresult WriteIntegerAMF3(int64_t aValue, bool aInside);
  nsresult WriteUnsignedAMF3(uint64_t aValue, bool aInside);

 private:
  nsresult WriteSwitch(bool aInside);
  nsresult WriteMarkedDouble(uint8_t aMarker, double aValue);
  // The elements that are not numbers: booleans, nulls, strings and
  // interfaces, in AMF3 or AMF0; the other element types are refused.
  nsresult WriteOtherElements(const nsVariantArrayHolder& aArray, bool aAMF3);
  nsresult WriteIntegerBitsAMF3(int64_t aValue, bool aInside);

  // The property bag an interface variant holds, as an AMF3 or AMF0 object.
  nsresult WriteObject(nsIVariant* aValue, bool aAMF3);
  nsresult WriteBag(nsIPropertyBag* aBag, bool aAMF3);
  nsresult WriteArrayAMF0(nsIVariant* aValue);
  nsresult WriteElementsAMF0(const nsVariantArrayHolder& aArray);

  nsresult WriteArrayAMF3(nsIVariant* aValue);
  nsresult WriteElementsAMF3(const nsVariantArrayHolder& aArray);

  nsCOMPtr<nsIAMFOutputStream> mStream;
  ContainerDepth mDepth;
};

// An AMF3 string without its marker, as names are written: the U29 header
// 2L + 1 and the L bytes; 2^28 bytes and more fail, writing nothing.
nsresult WriteInlineStringAMF3(nsIAMFOutputStream* aStream, const nsACString& aText);

// The bag an interface variant or an interface element holds: the query's
// own failure for another object, NS_ERROR_INVALID_ARG for none.
nsresult BagOf(nsISupports* aObject, nsCOMPtr<nsIPropertyBag>& aBag);

// An interface array element: a variant, else a property bag (the query's
// failure for another object, NS_ERROR_INVALID_ARG for none).
nsresult ElementObject(nsISupports* aElement, nsCOMPtr<nsIVariant>& aVariant,
                       nsCOMPtr<nsIPropertyBag>& aBag);

// The next property of a bag's walk, in the order its enumerator gives
// them: aDone when the enumerator has no next item (its failure ends the
// members, whatever the code). An item that is no property gives the
// query's failure; a property without a value NS_ERROR_INVALID_ARG.
nsresult NextProperty(nsISimpleEnumerator* aItems, nsACString& aName, nsCOMPtr<nsIVariant>& aValue,
                      bool& aDone);

}  // namespace vemto::amf

#endif
