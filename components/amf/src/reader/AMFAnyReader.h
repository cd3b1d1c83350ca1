// What the packet reader makes of AMF values for the first generation:
// every value an nsIAMFAny, every array and object an nsIAMFArray held by
// one. AMF0 booleans are true only for the byte 1, dates read as their
// number, typed objects keep their class name under "_explicitType" and ECMA
// arrays their declared count as length; AMF3 integers keep their raw 29-bit
// pattern; an AMF0 reference is refused as an unknown marker.
#ifndef AMF_READER_AMFANYREADER_H
#define AMF_READER_AMFANYREADER_H

#include <cstdint>

#include "codec/WireReader.h"
#include "nsCOMPtr.h"
#include "nsIAMFAny.h"
#include "nsIAMFArray.h"
#include "nsStringFwd.h"

namespace vemto::amf {

class AnyModel {
 public:
  using Value = nsIAMFAny;
  using Container = nsCOMPtr<nsIAMFArray>;
  static constexpr nsresult kAMF0Reference = NS_ERROR_FAILURE;

  nsresult Empty(nsCOMPtr<nsIAMFAny>& aValue);
  nsresult BooleanByte(uint8_t aByte, nsCOMPtr<nsIAMFAny>& aValue);
  nsresult Boolean(bool aFlag, nsCOMPtr<nsIAMFAny>& aValue);
  nsresult Number(double aNumber, nsCOMPtr<nsIAMFAny>& aValue);
  nsresult Integer(uint32_t aBits, nsCOMPtr<nsIAMFAny>& aValue);
  nsresult Text(const nsACString& aText, nsCOMPtr<nsIAMFAny>& aValue);
  nsresult Xml(const nsACString& aText, nsCOMPtr<nsIAMFAny>& aValue) { return Text(aText, aValue); }
  nsresult Date(double aTime, nsCOMPtr<nsIAMFAny>& aValue) { return Number(aTime, aValue); }
  nsresult ByteArray(uint32_t aLength, uint8_t* aBytes, nsCOMPtr<nsIAMFAny>& aValue);

  nsresult NewObject(Container& aArray);
  nsresult NewList(uint32_t /*aCount*/, Container& aArray) { return NewObject(aArray); }
  nsresult Member(Container& aArray, const nsACString& aName, nsIAMFAny* aValue);
  // Dense entries replace a named entry of the same decimal key.
  nsresult Element(Container& aArray, nsIAMFAny* aValue);
  // The declared count is the length, whatever the members are.
  nsresult EcmaCount(Container& aArray, uint32_t aCount);
  // After the members: the class name wins over a member of that name.
  nsresult ClassName(Container& aArray, const nsACString& aName);
  nsresult Finish(Container& aArray, nsCOMPtr<nsIAMFAny>& aValue);
};

using AnyReader = WireReader<AnyModel>;

}  // namespace vemto::amf

#endif
