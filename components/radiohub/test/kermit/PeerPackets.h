// The device's side of the protocol for tests, written from the packet
// layout itself: framing, the three block checks, and reading back what the
// server sent.
#ifndef RADIOHUB_TEST_KERMIT_PEERPACKETS_H
#define RADIOHUB_TEST_KERMIT_PEERPACKETS_H

#include <string>
#include <vector>

namespace peer {

inline char ToChar(int aValue) { return static_cast<char>(aValue + 32); }
inline int UnChar(char aChar) { return static_cast<unsigned char>(aChar) - 32; }

inline std::string Check(const std::string& aBytes, int aType) {
  unsigned sum = 0;
  for (unsigned char c : aBytes) sum += c;
  if (aType == 1) return std::string(1, ToChar((sum + ((sum & 0xC0) >> 6)) & 0x3F));
  if (aType == 2) return {ToChar((sum >> 6) & 0x3F), ToChar(sum & 0x3F)};
  // CRC-16/KERMIT bit by bit: reflected 0x1021, initial value 0.
  unsigned crc = 0;
  for (unsigned char c : aBytes) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  return {ToChar((crc >> 12) & 0x0F), ToChar((crc >> 6) & 0x3F), ToChar(crc & 0x3F)};
}

// A packet as the server stores it: LEN onwards, without mark and end of line.
inline std::string Body(char aType, int aSequence, const std::string& aData, int aCheckType = 1) {
  const int n = static_cast<int>(aData.size()) + aCheckType;
  std::string head;
  if (n < 93) {
    head = {ToChar(n + 2), ToChar(aSequence), aType};
  } else {
    head = {ToChar(0), ToChar(aSequence), aType, ToChar(n / 95), ToChar(n % 95)};
    head += Check(head, 1);
  }
  const std::string text = head + aData;
  return text + Check(text, aCheckType);
}

// The same on the line.
inline std::string Frame(char aType, int aSequence, const std::string& aData, int aCheckType = 1) {
  return "\x13" + Body(aType, aSequence, aData, aCheckType) + "\r";
}

// Send-Init data: MAXL, TIME, NPAD, PADC, EOL, QCTL, QBIN, CHKT, REPT,
// CAPAS (long packets and attributes), WINDO, MAXLX1, MAXLX2.
inline std::string Params(char aRepeat = '~', char aCheck = '1', int aCapabilities = 10,
                          int aExtended = 1000, int aTime = 5) {
  return {ToChar(94),
          ToChar(aTime),
          ToChar(0),
          '@',
          ToChar(13),
          '#',
          'Y',
          aCheck,
          aRepeat,
          ToChar(aCapabilities),
          ToChar(1),
          ToChar(aExtended / 95),
          ToChar(aExtended % 95)};
}

struct Sent {
  char type = 0;
  int sequence = -1;
  std::string data;
  bool isLong = false;
  bool checked = false;  // its block check is right
};

// Reads one framed packet at the start of `aBytes` (after any fill).
inline Sent Parse(const std::string& aBytes, int aCheckType = 1) {
  Sent p;
  const size_t mark = aBytes.find('\x13');
  const size_t end = aBytes.find('\r', mark);
  if (mark == std::string::npos || end == std::string::npos) return p;
  const std::string body = aBytes.substr(mark + 1, end - mark - 1);
  if (body.size() < 4) return p;
  p.sequence = UnChar(body[1]);
  p.type = body[2];
  p.isLong = UnChar(body[0]) == 0;
  const size_t start = p.isLong ? 6 : 3;
  if (body.size() < start + aCheckType) return p;
  p.data = body.substr(start, body.size() - start - aCheckType);
  p.checked = body.substr(body.size() - aCheckType) ==
              Check(body.substr(0, body.size() - aCheckType), aCheckType);
  return p;
}

}  // namespace peer

#endif
