// The Digest state of one session, kept in it as "digestData": the current
// challenge's parameters and the nonce counts already used. Read and changed
// only under the session's lock.
//
// Counts are remembered in a window: the highest seen and a bitmap of the
// kCountWindow counts below it. A session polled for a year keeps the same
// few bytes; a count that fell below the window is refused like a used one
// (the client then takes a fresh nonce).
#ifndef HTTPENGINE_AUTH_NSHTTPDDIGESTDATA_H
#define HTTPENGINE_AUTH_NSHTTPDDIGESTDATA_H

#include <bitset>
#include <cstdint>

#include "nsISupports.h"
#include "nsString.h"

// Answered only by this class, so that a session property of another kind
// is never taken for a Digest record.
#define NS_HTTPDDIGESTDATA_IID                                                     \
  {                                                                                \
    0x0d5c3e1a, 0x6b2f, 0x4e8d, { 0x9a, 0x17, 0x3c, 0x4b, 0x5d, 0x6e, 0x7f, 0x80 } \
  }

class nsHttpdDigestData final : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_HTTPDDIGESTDATA_IID)
  NS_DECL_THREADSAFE_ISUPPORTS

  nsHttpdDigestData() = default;

  void Reset();
  // How far below the highest count a count may still arrive: requests of
  // one client on several connections overtake each other by a few.
  static constexpr uint64_t kCountWindow = 128;

  // Whether `count` may be used now; each count is accepted once per
  // nonce, in any order within the window. Compared in 64 bits, so the
  // highest count a client can send (ffffffff) stays remembered.
  bool UseNonceCount(uint64_t count);
  // A new nonce: every count may be used again.
  void ForgetCounts();

  nsCString mOpaque;
  nsCString mAlgorithm;
  nsCString mRealm;
  nsCString mQop;

 private:
  ~nsHttpdDigestData() = default;

  bool mAnySeen = false;
  uint64_t mHighCount = 0;
  // Bit i: count mHighCount - i was used.
  std::bitset<kCountWindow> mSeenBelowHigh;
};

#endif
