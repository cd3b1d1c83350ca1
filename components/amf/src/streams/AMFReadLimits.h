// Bounds on what AMF input may make the readers hold: lengths and counts
// come from the peer, so storage grows with the bytes that arrive.
#ifndef AMF_STREAMS_AMFREADLIMITS_H
#define AMF_STREAMS_AMFREADLIMITS_H

#include <cstdint>

#include "nsIAMFInputStream.h"
#include "nsStringFwd.h"

namespace vemto::amf {

// The most a declared length may make a reader reserve ahead of its bytes.
constexpr uint32_t kReadStep = 64 * 1024;

// aLength bytes into aText, which grows by at most one step ahead of the
// bytes that have arrived: a short packet that declares 4 GiB costs one
// step, not 4 GiB. NS_ERROR_OUT_OF_MEMORY when the string cannot grow.
nsresult ReadText(nsIAMFInputStream* aStream, uint32_t aLength, nsACString& aText);

}  // namespace vemto::amf

#endif
