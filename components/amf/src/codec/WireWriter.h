// The one writer of AMF markers: each value form of both encodings as it
// goes on the wire, and the nesting bound the writers keep. What a value
// of either model becomes is decided by its writer (writer/AnyWriter.h,
// writer/AMFValueWriter.h); the bytes are written here.
#ifndef AMF_CODEC_WIREWRITER_H
#define AMF_CODEC_WIREWRITER_H

#include <cstdint>

#include "codec/AMFNesting.h"
#include "codec/ValueBudget.h"
#include "nsCOMPtr.h"
#include "nsIAMFOutputStream.h"
#include "nsStringFwd.h"

namespace vemto::amf {

// Lengths and counts from here on have no AMF3 header.
constexpr uint64_t kLengthLimitAMF3 = 0x10000000;

class WireWriter {
 public:
  explicit WireWriter(nsIAMFOutputStream* aStream) : mStream(aStream) {}

  // Counts the containers open on the way down.
  ContainerDepth& Depth() { return mDepth; }
  // Every value a writer puts out passes here. A value met twice is written
  // twice, so a graph that shares its parts would otherwise cost its whole
  // expansion: a writer stops at as many values as a packet may hold.
  nsresult Count() { return ++mValues > kMaxPacketValues ? NS_ERROR_ILLEGAL_VALUE : NS_OK; }

  // The switch marker, unless the value goes inside an AMF3 value.
  nsresult Switch(bool aInside);

  nsresult NullAMF0();
  nsresult BooleanAMF0(bool aValue);
  nsresult NumberAMF0(double aValue);
  // The short form only: more than 65535 bytes fail.
  nsresult StringAMF0(const nsACString& aText);
  // A member name: the text without a marker.
  nsresult NameAMF0(const nsACString& aText);
  nsresult ObjectAMF0();
  // The empty name, then the end marker.
  nsresult ObjectEndAMF0();
  nsresult StrictArrayAMF0(uint32_t aCount);
  nsresult EcmaArrayAMF0(uint32_t aCount);

  nsresult NullAMF3();
  nsresult BooleanAMF3(bool aValue);
  nsresult DoubleAMF3(double aValue);
  // The low 29 bits of aPattern.
  nsresult IntegerAMF3(uint32_t aPattern);
  nsresult StringAMF3(const nsACString& aText);
  // A member name: the U29 header 2L + 1 and the L bytes; 2^28 bytes and
  // more fail, writing nothing.
  nsresult NameAMF3(const nsACString& aText);
  nsresult ByteArrayAMF3(uint32_t aLength, const uint8_t* aBytes);
  // The marker and the count of the dense part; the named part follows.
  nsresult ArrayAMF3(uint32_t aCount);
  // An anonymous dynamic object; its members follow.
  nsresult ObjectAMF3();
  // The empty name that ends the members (of an object, or the named part
  // of an array).
  nsresult EndAMF3();

 private:
  nsresult Marked(uint8_t aMarker, double aValue);
  nsresult Marked(uint8_t aMarker, uint32_t aCount);
  nsresult CountedAMF3(uint8_t aMarker, uint64_t aCount);

  nsCOMPtr<nsIAMFOutputStream> mStream;
  ContainerDepth mDepth;
  uint32_t mValues = 0;
};

}  // namespace vemto::amf

#endif
