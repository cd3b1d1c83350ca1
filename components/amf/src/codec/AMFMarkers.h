// The marker bytes of the two AMF encodings, as the readers and writers
// meet them on the wire.
#ifndef AMF_CODEC_AMFMARKERS_H
#define AMF_CODEC_AMFMARKERS_H

#include <cstdint>

namespace vemto::amf {

namespace amf0 {
constexpr uint8_t kNumber = 0x00;
constexpr uint8_t kBoolean = 0x01;
constexpr uint8_t kString = 0x02;
constexpr uint8_t kObject = 0x03;
constexpr uint8_t kNull = 0x05;
constexpr uint8_t kUndefined = 0x06;
constexpr uint8_t kReference = 0x07;
constexpr uint8_t kEcmaArray = 0x08;
constexpr uint8_t kObjectEnd = 0x09;
constexpr uint8_t kStrictArray = 0x0A;
constexpr uint8_t kDate = 0x0B;
constexpr uint8_t kXmlDocument = 0x0F;
constexpr uint8_t kTypedObject = 0x10;
// The one value after it is AMF3.
constexpr uint8_t kSwitchToAMF3 = 0x11;
}  // namespace amf0

namespace amf3 {
constexpr uint8_t kNull = 0x01;
constexpr uint8_t kFalse = 0x02;
constexpr uint8_t kTrue = 0x03;
constexpr uint8_t kInteger = 0x04;
constexpr uint8_t kDouble = 0x05;
constexpr uint8_t kString = 0x06;
constexpr uint8_t kArray = 0x09;
constexpr uint8_t kObject = 0x0A;
constexpr uint8_t kByteArray = 0x0C;
// Inline object with inline traits, not externalizable, dynamic, no sealed
// members.
constexpr uint8_t kDynamicTraits = 0x0B;
// The empty name (header 0x01): the anonymous class, and the end of named
// members.
constexpr uint8_t kEmptyName = 0x01;
}  // namespace amf3

}  // namespace vemto::amf

#endif
