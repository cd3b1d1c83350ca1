// Writes the values of one AMF packet from platform variants and property
// bags: AMF0 values for version-0 packets, AMF3 values (behind the switch
// marker where an AMF0 value is expected) for version-3 packets.
//
// Every string, object and array goes out inline and whole: no reference
// tables are kept, so a value met twice is written twice. Containers nest
// no deeper than the readers accept, which also ends a bag that holds
// itself, and a writer puts out no more values than a packet may hold.
#ifndef AMF_WRITER_AMFVALUEWRITER_H
#define AMF_WRITER_AMFVALUEWRITER_H

#include <cstdint>

#include "codec/WireWriter.h"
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
  explicit ValueWriter(nsIAMFOutputStream* aStream) : mWire(aStream) {}

  // One AMF0 value; nothing in it switches to AMF3.
  nsresult WriteAMF0(nsIVariant* aValue) { return Write(aValue, Form::kAMF0); }
  // One AMF3 value. aInside: the bytes go inside an AMF3 value, so no
  // switch marker; outside, some values (null, doubles, large integers, the
  // empty array) go out in their plain AMF0 forms instead.
  nsresult WriteAMF3(nsIVariant* aValue, bool aInside) {
    return Write(aValue, aInside ? Form::kInsideAMF3 : Form::kAMF3);
  }

 private:
  enum class Form { kAMF0, kAMF3, kInsideAMF3 };

  nsresult Write(nsIVariant* aValue, Form aForm);
  nsresult WriteNumber(nsIVariant* aValue, uint16_t aType, Form aForm);
  // A signed or unsigned integer: an AMF3 integer when it fits 29 bits
  // (magnitude below 2^28), else a number (AMF3 inside, AMF0 outside).
  nsresult WriteInteger(int64_t aValue, Form aForm);
  nsresult WriteUnsigned(uint64_t aValue, Form aForm);
  nsresult WriteDouble(double aValue, Form aForm);

  // The property bag an interface variant holds, as an AMF3 or AMF0 object.
  nsresult WriteObject(nsIVariant* aValue, Form aForm);
  nsresult WriteBag(nsIPropertyBag* aBag, Form aForm);
  // A variant array: AMF0 strict array; AMF3 byte array (8-bit integers)
  // or dense array.
  nsresult WriteArray(nsIVariant* aValue, Form aForm);
  nsresult WriteElements(const nsVariantArrayHolder& aArray, Form aForm);
  // The elements that are not numbers: booleans, nulls, strings and
  // interfaces; the other element types are refused.
  nsresult WriteOtherElements(const nsVariantArrayHolder& aArray, Form aForm);

  WireWriter mWire;
};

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
