// What the packet reader makes of AMF values for the second generation:
// platform variants and property bags. Objects become bags; arrays become
// variant arrays, or bags (the named entries, then the dense ones under
// "0", "1", ...) when they have named entries; any nonzero byte is a true
// AMF0 boolean; AMF3 integers are signed; AMF0 dates and references are
// refused (NS_ERROR_NOT_IMPLEMENTED), a typed object's class name dropped.
#ifndef AMF_READER_AMFVALUEREADER_H
#define AMF_READER_AMFVALUEREADER_H

#include <cstdint>
#include <vector>

#include "codec/WireReader.h"
#include "nsCOMPtr.h"
#include "nsIVariant.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritableVariant.h"
#include "nsStringFwd.h"

namespace vemto::amf {

class VariantModel {
 public:
  using Value = nsIVariant;
  // An object is its bag; an array collects its elements until a named
  // entry makes it a bag.
  struct Container {
    nsCOMPtr<nsIWritablePropertyBag> bag;
    std::vector<nsCOMPtr<nsIVariant>> elements;
    uint32_t dense = 0;
  };
  static constexpr nsresult kAMF0Reference = NS_ERROR_NOT_IMPLEMENTED;

  nsresult Empty(nsCOMPtr<nsIVariant>& aValue);
  nsresult BooleanByte(uint8_t aByte, nsCOMPtr<nsIVariant>& aValue) {
    return Boolean(aByte != 0, aValue);
  }
  nsresult Boolean(bool aFlag, nsCOMPtr<nsIVariant>& aValue);
  nsresult Number(double aNumber, nsCOMPtr<nsIVariant>& aValue);
  nsresult Integer(uint32_t aBits, nsCOMPtr<nsIVariant>& aValue);
  nsresult Text(const nsACString& aText, nsCOMPtr<nsIVariant>& aValue);
  nsresult Xml(const nsACString& aText, nsCOMPtr<nsIVariant>& aValue);
  nsresult Date(double, nsCOMPtr<nsIVariant>&) { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult ByteArray(uint32_t aLength, uint8_t* aBytes, nsCOMPtr<nsIVariant>& aValue);

  nsresult NewObject(Container& aContainer);
  nsresult NewList(uint32_t aCount, Container& aContainer);
  nsresult Member(Container& aContainer, const nsACString& aName, nsIVariant* aValue);
  nsresult Element(Container& aContainer, nsIVariant* aValue);
  // An ECMA array's count is a hint only.
  nsresult EcmaCount(Container&, uint32_t) { return NS_OK; }
  nsresult ClassName(Container&, const nsACString&) { return NS_OK; }
  nsresult Finish(Container& aContainer, nsCOMPtr<nsIVariant>& aValue);
};

using ValueReader = WireReader<VariantModel>;

// The elements of an array as they arrive, set into aValue at the end.
nsresult SetElements(const std::vector<nsCOMPtr<nsIVariant>>& aElements,
                     nsIWritableVariant* aValue);

}  // namespace vemto::amf

#endif
