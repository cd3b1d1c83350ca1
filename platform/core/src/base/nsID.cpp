/*
 * Converts an identifier between its binary fields and its dashed hexadecimal text. Parsing walks
 * one pointer through the text and builds the fields in a local copy, and formatting moves an
 * output pointer through a fixed buffer, which the allocating variant then copies to the heap.
 */
#include "nsID.h"

#include <cstdio>

#include "nsMemory.h"

namespace {

bool HexValue(char c, uint8_t* out) {
  if (c >= '0' && c <= '9')
    *out = uint8_t(c - '0');
  else if (c >= 'a' && c <= 'f')
    *out = uint8_t(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F')
    *out = uint8_t(c - 'A' + 10);
  else
    return false;
  return true;
}

// Reads exactly `digits` hex digits from *p and advances it.
template <typename T>
bool ReadHex(const char*& p, int digits, T* out) {
  // Sixteen digits are the most this accumulator can hold; the longest field read here has eight.
  uint64_t value = 0;
  for (int i = 0; i < digits; ++i) {
    uint8_t v;
    // A terminator is not a hex digit, so short text fails here before p moves past its end.
    if (!HexValue(p[i], &v)) return false;
    value = (value << 4) | v;
  }
  p += digits;
  *out = T(value);
  return true;
}

}  // namespace

bool nsID::Parse(const char* text) {
  if (!text) return false;
  const char* p = text;
  bool braced = *p == '{';
  if (braced) ++p;
  // Fields are collected in a local, so a failed parse leaves this object unchanged.
  nsID id{};
  if (!ReadHex(p, 8, &id.m0) || *p++ != '-') return false;
  if (!ReadHex(p, 4, &id.m1) || *p++ != '-') return false;
  if (!ReadHex(p, 4, &id.m2) || *p++ != '-') return false;
  for (int i = 0; i < 8; ++i) {
    // The last dash falls after the second byte of m3.
    if (i == 2 && *p++ != '-') return false;
    if (!ReadHex(p, 2, &id.m3[i])) return false;
  }
  if (braced && *p++ != '}') return false;
  if (*p != '\0') return false;
  *this = id;
  return true;
}

namespace {

// Writes `digits` lower-case hexadecimal digits of `value` at `out`; the
// identifier's text is made often enough (entity tags) to spare a format.
char* PutHex(char* out, uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Filled from the right, which pads with zeros: 0x1a in four digits gives 001a.
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kDigits[value & 0xf];
    value >>= 4;
  }
  return out + digits;
}

}  // namespace

void nsID::ToProvidedString(char (&dest)[kIDStringLength]) const {
  // The text takes 38 characters plus the terminator, so dest needs room for 39.
  char* out = dest;
  *out++ = '{';
  out = PutHex(out, m0, 8);
  *out++ = '-';
  out = PutHex(out, m1, 4);
  *out++ = '-';
  out = PutHex(out, m2, 4);
  *out++ = '-';
  out = PutHex(out, m3[0], 2);
  out = PutHex(out, m3[1], 2);
  *out++ = '-';
  for (int i = 2; i < 8; ++i) out = PutHex(out, m3[i], 2);
  *out++ = '}';
  *out = '\0';
}

char* nsID::ToString() const {
  char* out = static_cast<char*>(NS_Alloc(kIDStringLength));
  if (!out) return nullptr;
  char buf[kIDStringLength];
  ToProvidedString(buf);
  std::memcpy(out, buf, kIDStringLength);
  return out;
}
