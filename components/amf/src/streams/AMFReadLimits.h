// Bounds on what AMF input may make the readers hold: lengths and counts
// come from the peer, so storage grows with the bytes that arrive.
#ifndef AMF_STREAMS_AMFREADLIMITS_H
#define AMF_STREAMS_AMFREADLIMITS_H

#include <cstdint>

namespace vemto::amf {

// The most a declared length may make a reader reserve ahead of its bytes.
constexpr uint32_t kReadStep = 64 * 1024;

}  // namespace vemto::amf

#endif
