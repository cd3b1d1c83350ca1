// The marker bytes of the two AMF encodings that the writers emit.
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
constexpr uint8_t kObjectEnd = 0x09;
constexpr uint8_t kStrictArray = 0x0A;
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
