// Block checks, packet framing and the coding of data fields.
#include "kermit/KermitFrames.h"

#include <array>
#include <cstring>

namespace vemto::radiohub {

namespace {

// The nibble table of the protocol's CRC: entry i is i times the reflected
// polynomial's step, 0x1081.
constexpr std::array<uint16_t, 16> kCrcNibbles = [] {
  std::array<uint16_t, 16> table{};
  // Entry 1 is 0x1081 and entry 15 is 0xF78F, so each product fits 16 bits. The three copies of i
  // land on separate bits, so multiplying gives the same result as XORing them.
  for (uint16_t i = 0; i < 16; ++i) table[i] = static_cast<uint16_t>(i * 0x1081);
  return table;
}();

int Sum(const unsigned char* aBytes, int aLength) {
  int sum = 0;
  for (int i = 0; i < aLength; ++i) sum += aBytes[i];
  return sum;
}

// Expects the low seven bits, so in text 0x8D is treated like CR. Controls missing from the list,
// such as tab, travel unprefixed.
bool IsTextControl(unsigned char aLow) {
  switch (aLow) {
    case 0x00:
    case 0x03:
    case 0x04:
    case 0x0A:
    case 0x0D:
    case 0x13:
    case 0x15:
    case 0x7F:
      return true;
    default:
      return false;
  }
}

// Writes at most three characters: eighth-bit prefix, '#', coded control. The callers' eight-byte
// group buffers rely on that. The high bit must come off first, so that with eighth-bit prefixing
// on, 0x8D is recognised as a CR in binary mode too.
int EncodeByte(const KermitSession* aSession, unsigned char aByte, unsigned char* aOut) {
  int n = 0;
  if (aSession->eighthBitOn && (aByte & 0x80)) {
    aOut[n++] = aSession->eighthBitPrefix;
    aByte &= 0x7F;
  }
  // Binary data keeps every control character but the three that would end
  // or start a packet on the line; text also hides the line controls.
  const bool control = aSession->binary ? (aByte == 0x00 || aByte == 0x0D || aByte == 0x13)
                                        : IsTextControl(aByte & 0x7F);
  if (control) {
    aOut[n++] = '#';
    aOut[n++] = kermit::Ctl(aByte);
  } else if (aByte == '#' || (aSession->eighthBitOn && aByte == aSession->eighthBitPrefix) ||
             (aSession->repeatOn && aByte == kKermitRepeatPrefix)) {
    aOut[n++] = '#';
    aOut[n++] = aByte;
  } else {
    aOut[n++] = aByte;
  }
  return n;
}

}  // namespace

uint16_t kermit_crc16(const unsigned char* aBytes, int aLength) {
  uint16_t crc = 0;
  for (int i = 0; i < aLength; ++i) {
    const unsigned char c = aBytes[i];
    // Low nibble first, then the high one, as the reflected CRC takes its bits from the bottom up.
    // An empty input leaves 0.
    crc = static_cast<uint16_t>((crc >> 4) ^ kCrcNibbles[(crc ^ c) & 0x0F]);
    crc = static_cast<uint16_t>((crc >> 4) ^ kCrcNibbles[(crc ^ (c >> 4)) & 0x0F]);
  }
  return crc;
}

// Adds up single bytes and ignores runs, so it matches what EncodeText writes. Three binary NULs
// count as 6 here, while EncodeGroup codes the run in 4.
int kermit_coded_length(const KermitSession* aSession, const unsigned char* aBytes, int aLength) {
  unsigned char group[8];
  int total = 0;
  for (int i = 0; i < aLength; ++i) total += EncodeByte(aSession, aBytes[i], group);
  return total;
}

namespace kermit {

// Returns the number of check characters written; the output needs room for three. Type 3 splits
// the CRC into 4, 6 and 6 bits, type 2 sends the low 12 bits of the sum.
int BlockCheck(int aType, const unsigned char* aBytes, int aLength, unsigned char* aOut) {
  if (aType == 3) {
    const uint16_t crc = kermit_crc16(aBytes, aLength);
    aOut[0] = ToChar((crc >> 12) & 0x0F);
    aOut[1] = ToChar((crc >> 6) & 0x3F);
    aOut[2] = ToChar(crc & 0x3F);
    return 3;
  }
  const int sum = Sum(aBytes, aLength);
  if (aType == 2) {
    aOut[0] = ToChar((sum >> 6) & 0x3F);
    aOut[1] = ToChar(sum & 0x3F);
    return 2;
  }
  // Folds bits 6 and 7 into the low six, so they still count: a sum of 197 gives (197 + 3) & 63 =
  // 8.
  aOut[0] = ToChar((sum + ((sum & 0xC0) >> 6)) & 0x3F);
  return 1;
}

// Fills the result only on kGood. Its data pointer refers into the caller's buffer, so the packet
// must be used before that buffer is read into again.
ParseResult ParsePacket(const unsigned char* aBytes, int aLength, int aCheckType, Packet* aOut) {
  if (aLength < 3 || aLength > kKermitMaxStored) return ParseResult::kBadLength;
  const int checkLength = CheckLength(aCheckType);
  const int len = UnChar(aBytes[0]);
  int dataStart = 3;
  int dataLength = 0;
  if (len == 0) {
    if (aLength < 6) return ParseResult::kBadLength;
    unsigned char header;
    // The header check covers the first five characters and is tested before the extended length
    // is relied on.
    BlockCheck(1, aBytes, 5, &header);
    if (header != aBytes[5]) return ParseResult::kBadCheck;
    const int x1 = UnChar(aBytes[3]);
    const int x2 = UnChar(aBytes[4]);
    if (x1 < 0 || x2 < 0) return ParseResult::kBadLength;
    dataStart = 6;
    // The extended length counts data and check: digits 10 and 50 make 1000, leaving 997 data
    // bytes with a type 3 check.
    dataLength = 95 * x1 + x2 - checkLength;
  } else {
    // The short length also counts sequence and type, hence the 2. A value too small for them and
    // the check turns negative and is refused below.
    dataLength = len - 2 - checkLength;
  }
  if (dataLength < 0 || dataLength + checkLength > kKermitMaxDataAndCheck)
    return ParseResult::kBadLength;
  // The length field may claim more than arrived.
  if (dataStart + dataLength + checkLength > aLength) return ParseResult::kBadLength;
  unsigned char check[3];
  BlockCheck(aCheckType, aBytes, dataStart + dataLength, check);
  if (std::memcmp(check, aBytes + dataStart + dataLength, checkLength) != 0)
    return ParseResult::kBadCheck;
  aOut->sequence = UnChar(aBytes[1]);
  aOut->type = aBytes[2];
  aOut->data = aBytes + dataStart;
  aOut->dataLength = dataLength;
  return ParseResult::kGood;
}

int FramePacket(const KermitSession* aSession, unsigned char aType, int aSequence,
                const unsigned char* aData, int aDataLength, int aCheckType, unsigned char* aOut,
                int aOutSize) {
  const int checkLength = CheckLength(aCheckType);
  // With 92 characters of data and check the short length field is 94, the highest that stays
  // printable; from 93 on the long form is needed.
  const bool isLong = aDataLength + checkLength >= 93;
  // Mark, three header characters, three more for a long packet, data, check and end of line: 100
  // data bytes with a type 3 check take 111.
  const int total = 1 + 3 + (isLong ? 3 : 0) + aDataLength + checkLength + 1;
  if (aDataLength < 0 || total > aOutSize) return -1;
  int p = 0;
  aOut[p++] = kKermitMark;
  aOut[p++] = isLong ? ToChar(0) : ToChar(aDataLength + checkLength + 2);
  aOut[p++] = ToChar(aSequence % 64);
  aOut[p++] = aType;
  if (isLong) {
    const int n = aDataLength + checkLength;
    aOut[p++] = ToChar(n / 95);
    aOut[p++] = ToChar(n % 95);
    BlockCheck(1, aOut + 1, 5, aOut + p);
    ++p;
  }
  if (aDataLength > 0) std::memcpy(aOut + p, aData, aDataLength);
  p += aDataLength;
  // Covers everything after the mark, including a long packet's header check, which is the same
  // span ParsePacket verifies.
  p += BlockCheck(aCheckType, aOut + 1, p - 1, aOut + p);
  aOut[p++] = aSession->sendEndOfLine;
  return p;
}

// Runs of three or more become prefix, count and one coded byte; shorter ones are written out. The
// repeat form is used without looking at repeatOn, so a caller passes 3 or more only when it is
// on, and at most 236, where the count character reaches 255.
int EncodeGroup(const KermitSession* aSession, unsigned char aByte, int aCount,
                unsigned char* aOut) {
  int n = 0;
  if (aCount >= 3) {
    aOut[n++] = kKermitRepeatPrefix;
    aOut[n++] = static_cast<unsigned char>(aCount + 19);
    aCount = 1;
  }
  for (int i = 0; i < aCount; ++i) n += EncodeByte(aSession, aByte, aOut + n);
  return n;
}

int EncodeText(const KermitSession* aSession, const unsigned char* aBytes, int aLength,
               unsigned char* aOut, int aOutSize) {
  unsigned char group[8];
  int n = 0;
  for (int i = 0; i < aLength; ++i) {
    const int g = EncodeByte(aSession, aBytes[i], group);
    // A coded group goes in whole or not at all, so no prefix is parted from its byte. On -1 the
    // output holds the groups that fitted.
    if (n + g > aOutSize) return -1;
    std::memcpy(aOut + n, group, g);
    n += g;
  }
  return n;
}

// Undoes the prefixes in the order they are written: repeat, eighth bit, control. The sink
// receives each byte once with its count, and the result is false only when the sink refuses.
bool DecodeField(const KermitSession* aSession, const unsigned char* aData, int aLength,
                 DecodedSink aPut, void* aContext) {
  int i = 0;
  while (i < aLength) {
    int count = 1;
    unsigned char a = aData[i++];
    if (aSession->repeatOn && a == kKermitRepeatPrefix) {
      if (i + 1 >= aLength) return true;  // a prefix cut off at the end of the field
      // A count character of 22 means 3; 19 would mean 0 and is taken as 1.
      count = (aData[i++] - 19) & 0xFF;
      if (count == 0) count = 1;
      a = aData[i++];
    }
    bool high = false;
    if (aSession->eighthBitOn && a == aSession->eighthBitPrefix) {
      if (i >= aLength) return true;
      high = true;
      a = aData[i++];
    }
    if (a == aSession->peerControlPrefix) {
      if (i >= aLength) return true;
      a = aData[i++];
      // A prefixed letter of the control range stands for its control
      // character, as the protocol codes them; a prefixed prefix stands for
      // itself (the repeat prefix 0xCC looks like one of the range).
      const unsigned char low = a & 0x7F;
      if (low >= 0x3F && low <= 0x5F && !(aSession->repeatOn && a == kKermitRepeatPrefix))
        a = Ctl(a);
    }
    // Set last, because the control decoding above has to see the character as it was sent.
    if (high) a = static_cast<unsigned char>((a & 0x7F) | 0x80);
    if (!aPut(aContext, a, count)) return false;
  }
  return true;
}

}  // namespace kermit

}  // namespace vemto::radiohub
