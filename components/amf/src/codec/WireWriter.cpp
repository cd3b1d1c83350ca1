/*
 * Puts each value form on mStream as its marker followed by its payload, one call for each form.
 * Apart from the two Marked overloads and CountedAMF3, which share the common shapes, the calls do
 * not know what is open. The caller therefore keeps the order: open a container, write its names
 * and values, then write the end where the form has one. Bytes go out as they are made and are not
 * taken back, so after a failure the stream may end in the middle of a value.
 */
#include "codec/WireWriter.h"

#include "Log4Sequence.h"
#include "codec/AMFMarkers.h"
#include "nsString.h"

namespace vemto::amf {

nsresult WireWriter::Switch(bool aInside) {
  // A reader already inside an AMF3 value would take the switch byte for an AMF3 marker, so it is
  // written only where AMF0 is being read.
  return aInside ? NS_OK : mStream->WriteByte(amf0::kSwitchToAMF3);
}

nsresult WireWriter::Marked(uint8_t aMarker, double aValue) {
  nsresult rv = mStream->WriteByte(aMarker);
  NS_ENSURE_SUCCESS(rv, rv);
  return mStream->WriteDouble(aValue);
}

nsresult WireWriter::Marked(uint8_t aMarker, uint32_t aCount) {
  nsresult rv = mStream->WriteByte(aMarker);
  NS_ENSURE_SUCCESS(rv, rv);
  return mStream->WriteInt32(aCount);
}

nsresult WireWriter::CountedAMF3(uint8_t aMarker, uint64_t aCount) {
  // Tested before the marker goes out, so a refused count writes nothing. The largest count let
  // through, 0x0FFFFFFF, gives the header 0x1FFFFFFF, which just fills the 29 bits.
  if (aCount >= kLengthLimitAMF3) return NS_ERROR_FAILURE;
  nsresult rv = mStream->WriteByte(aMarker);
  NS_ENSURE_SUCCESS(rv, rv);
  // The low bit 1 says that the content follows inline; 0 would mean a reference to an earlier
  // value. A count of 3 becomes 7.
  return mStream->WriteU29(uint32_t(aCount * 2 + 1));
}

nsresult WireWriter::NullAMF0() { return mStream->WriteByte(amf0::kNull); }

nsresult WireWriter::BooleanAMF0(bool aValue) {
  const uint8_t bytes[] = {amf0::kBoolean, uint8_t(aValue ? 1 : 0)};
  return mStream->WriteBytes(sizeof bytes, bytes);
}

nsresult WireWriter::NumberAMF0(double aValue) { return Marked(amf0::kNumber, aValue); }

nsresult WireWriter::StringAMF0(const nsACString& aText) {
  nsresult rv = mStream->WriteByte(amf0::kString);
  NS_ENSURE_SUCCESS(rv, rv);
  return mStream->WriteUTF(aText);
}

nsresult WireWriter::NameAMF0(const nsACString& aText) { return mStream->WriteUTF(aText); }

nsresult WireWriter::ObjectAMF0() { return mStream->WriteByte(amf0::kObject); }

nsresult WireWriter::ObjectEndAMF0() {
  const uint8_t end[] = {0, 0, amf0::kObjectEnd};
  return mStream->WriteBytes(sizeof end, end);
}

nsresult WireWriter::StrictArrayAMF0(uint32_t aCount) { return Marked(amf0::kStrictArray, aCount); }

nsresult WireWriter::EcmaArrayAMF0(uint32_t aCount) { return Marked(amf0::kEcmaArray, aCount); }

nsresult WireWriter::NullAMF3() { return mStream->WriteByte(amf3::kNull); }

nsresult WireWriter::BooleanAMF3(bool aValue) {
  return mStream->WriteByte(aValue ? amf3::kTrue : amf3::kFalse);
}

nsresult WireWriter::DoubleAMF3(double aValue) { return Marked(amf3::kDouble, aValue); }

nsresult WireWriter::IntegerAMF3(uint32_t aPattern) {
  nsresult rv = mStream->WriteByte(amf3::kInteger);
  NS_ENSURE_SUCCESS(rv, rv);
  // The mask turns -1, 0xFFFFFFFF, into 0x1FFFFFFF, its 29-bit form. It would also turn 0x20000000
  // into 0, so the caller checks the range first.
  return mStream->WriteU29(aPattern & 0x1FFFFFFF);
}

nsresult WireWriter::StringAMF3(const nsACString& aText) {
  // NameAMF3 makes the same test, but by then the marker would already be in the stream.
  if (aText.Length() >= kLengthLimitAMF3) return NS_ERROR_FAILURE;
  nsresult rv = mStream->WriteByte(amf3::kString);
  NS_ENSURE_SUCCESS(rv, rv);
  return NameAMF3(aText);
}

nsresult WireWriter::NameAMF3(const nsACString& aText) {
  if (aText.Length() >= kLengthLimitAMF3) return NS_ERROR_FAILURE;
  // "abc" gets the header 7. An empty text gets 1 and no bytes, which in the place of a member
  // name ends the members.
  nsresult rv = mStream->WriteU29(uint32_t(aText.Length()) * 2 + 1);
  NS_ENSURE_SUCCESS(rv, rv);
  return mStream->WriteBytes(aText.Length(),
                             reinterpret_cast<const uint8_t*>(aText.BeginReading()));
}

nsresult WireWriter::ByteArrayAMF3(uint32_t aLength, const uint8_t* aBytes) {
  nsresult rv = CountedAMF3(amf3::kByteArray, aLength);
  NS_ENSURE_SUCCESS(rv, rv);
  return mStream->WriteBytes(aLength, aBytes);
}

nsresult WireWriter::ArrayAMF3(uint32_t aCount) { return CountedAMF3(amf3::kArray, aCount); }

nsresult WireWriter::ObjectAMF3() {
  // The marker, the traits of a dynamic object without fixed members, and the empty class name
  // that makes it anonymous.
  const uint8_t head[] = {amf3::kObject, amf3::kDynamicTraits, amf3::kEmptyName};
  return mStream->WriteBytes(sizeof head, head);
}

nsresult WireWriter::EndAMF3() { return mStream->WriteByte(amf3::kEmptyName); }

}  // namespace vemto::amf
