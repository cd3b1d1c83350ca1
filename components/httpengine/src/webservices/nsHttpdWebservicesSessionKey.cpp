/*
 * Turns an object's address into a session key by hashing it with SipHash-2-4 and printing the
 * 64-bit result as text. SessionKeyFor draws the process-wide secret on its first call and passes
 * it with the address to SipHash24, which stirs its four state words with SipRound. Equal
 * addresses therefore give equal keys until the process ends.
 */
#include "webservices/nsHttpdWebservicesSessionKey.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>

#include "nsString.h"

namespace vemto::httpengine {

namespace {

// b must lie between 1 and 63: at 0 the right shift would be by 64, which is undefined.
constexpr uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void SipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = Rotl(v1, 13);
  v1 ^= v0;
  v0 = Rotl(v0, 32);
  v2 += v3;
  v3 = Rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = Rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = Rotl(v1, 17);
  v1 ^= v2;
  v2 = Rotl(v2, 32);
}

struct ProcessSecret {
  uint64_t k0, k1;
  ProcessSecret() {
    // The system's entropy source (getrandom on Linux).
    std::random_device source;
    k0 = (uint64_t(source()) << 32) ^ source();
    k1 = (uint64_t(source()) << 32) ^ source();
  }
};

}  // namespace

uint64_t SipHash24(uint64_t aK0, uint64_t aK1, uint64_t aValue) {
  uint64_t v0 = aK0 ^ 0x736f6d6570736575ULL;
  uint64_t v1 = aK1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = aK0 ^ 0x6c7967656e657261ULL;
  uint64_t v3 = aK1 ^ 0x7465646279746573ULL;
  // One full little-endian block (the value), then the length block.
  const uint64_t blocks[2] = {aValue, uint64_t(8) << 56};
  for (uint64_t m : blocks) {
    v3 ^= m;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    v0 ^= m;
  }
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) SipRound(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

void SessionKeyFor(const nsISupports* aObject, nsACString& aKey) {
  static const ProcessSecret secret;
  uint64_t hash = SipHash24(secret.k0, secret.k1, uint64_t(uintptr_t(aObject)));
  // The '@', 16 digits and the terminating null take 18 of the 20 bytes, so the key is never cut.
  char text[20];
  snprintf(text, sizeof text, "@%016" PRIx64, hash);
  aKey.Assign(text);
}

}  // namespace vemto::httpengine
