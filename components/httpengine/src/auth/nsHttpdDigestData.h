// The Digest state of one session, kept in it as "digestData": the current
// challenge's parameters and the nonce counts already used. Read and changed
// only under the session's lock.
#ifndef HTTPENGINE_AUTH_NSHTTPDDIGESTDATA_H
#define HTTPENGINE_AUTH_NSHTTPDDIGESTDATA_H

#include <cstdint>
#include <set>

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
  // Whether `count` may be used now; each count is accepted once per
  // nonce, in any order.
  bool UseNonceCount(uint32_t count);
  // A new nonce: every count may be used again.
  void ForgetCounts();

  nsCString mOpaque;
  nsCString mAlgorithm;
  nsCString mRealm;
  nsCString mQop;

 private:
  ~nsHttpdDigestData() = default;

  std::set<uint32_t> mSeenCounts;
  uint32_t mLowCount = 0;
  uint32_t mHighCount = 0;
};

#endif
