// What the engine's files share: character helpers, block checks, packet
// framing and the coding of data fields.
#ifndef RADIOHUB_KERMIT_KERMITFRAMES_H
#define RADIOHUB_KERMIT_KERMITFRAMES_H

#include "kermit/KermitEngine.h"

namespace vemto::radiohub::kermit {

inline unsigned char ToChar(int aValue) { return static_cast<unsigned char>(aValue + 32); }
inline int UnChar(unsigned char aChar) { return aChar - 32; }
inline unsigned char Ctl(unsigned char aChar) { return aChar ^ 0x40; }

inline int CheckLength(int aType) { return aType >= 1 && aType <= 3 ? aType : 1; }

// Writes the block check of `aType` over the bytes into `aOut`; its length.
int BlockCheck(int aType, const unsigned char* aBytes, int aLength, unsigned char* aOut);

struct Packet {
  int sequence;
  unsigned char type;
  const unsigned char* data;
  int dataLength;
};

enum class ParseResult { kGood, kBadLength, kBadCheck };

// Reads a received packet (LEN onwards, `aLength` stored bytes) checked
// with `aCheckType`. A LEN or extended length that claims more bytes than
// were stored is a bad length, as is one beyond the packet buffer.
ParseResult ParsePacket(const unsigned char* aBytes, int aLength, int aCheckType, Packet* aOut);

// Frames a packet into `aOut` (mark to end of line); its length, or -1 when
// it does not fit `aOutSize`.
int FramePacket(const KermitSession* aSession, unsigned char aType, int aSequence,
                const unsigned char* aData, int aDataLength, int aCheckType, unsigned char* aOut,
                int aOutSize);

// The coded form of `aCount` (1..236) bytes `aByte` into `aOut` (at least 8
// bytes); its length. Counts above 2 need repeat compression.
int EncodeGroup(const KermitSession* aSession, unsigned char aByte, int aCount,
                unsigned char* aOut);

// Codes `aLength` bytes without runs into `aOut`; the coded length, or -1
// when it does not fit `aOutSize`.
int EncodeText(const KermitSession* aSession, const unsigned char* aBytes, int aLength,
               unsigned char* aOut, int aOutSize);

// Decodes a data field, handing each byte with its repeat count to `aPut`,
// which answers false to stop. False when `aPut` stopped.
using DecodedSink = bool (*)(void* aContext, unsigned char aByte, int aCount);
bool DecodeField(const KermitSession* aSession, const unsigned char* aData, int aLength,
                 DecodedSink aPut, void* aContext);

}  // namespace vemto::radiohub::kermit

#endif
