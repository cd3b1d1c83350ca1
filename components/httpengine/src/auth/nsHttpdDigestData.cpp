/*
 * Keeps one session's challenge texts and decides whether a nonce count is still unused, by
 * sliding a bitmap that hangs below the highest count.
 */
#include "auth/nsHttpdDigestData.h"

NS_IMPL_ADDREF(nsHttpdDigestData)
NS_IMPL_RELEASE(nsHttpdDigestData)

NS_IMETHODIMP nsHttpdDigestData::QueryInterface(const nsIID& aIID, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (aIID.Equals(NS_GET_IID(nsHttpdDigestData)) || aIID.Equals(NS_GET_IID(nsISupports))) {
    AddRef();
    *aResult = this;
    return NS_OK;
  }
  *aResult = nullptr;
  return NS_NOINTERFACE;
}

void nsHttpdDigestData::Reset() {
  mOpaque.Truncate();
  mAlgorithm.Truncate();
  mRealm.Truncate();
  mQop.Truncate();
  ForgetCounts();
}

void nsHttpdDigestData::ForgetCounts() {
  mAnySeen = false;
  mHighCount = 0;
  mSeenBelowHigh.reset();
}

bool nsHttpdDigestData::UseNonceCount(uint64_t aCount) {
  if (!mAnySeen || aCount > mHighCount) {
    // With 5 as the highest count, 8 shifts the map by 3, so the bit of 5 moves from 0 to 3. A
    // jump of 128 or more pushes every old bit out, and a first count is treated the same way.
    const uint64_t shift = mAnySeen ? aCount - mHighCount : kCountWindow;
    if (shift >= kCountWindow)
      mSeenBelowHigh.reset();
    else
      mSeenBelowHigh <<= size_t(shift);
    mSeenBelowHigh.set(0);
    mHighCount = aCount;
    mAnySeen = true;
    return true;
  }
  // Cannot underflow, since larger counts were taken above; the highest count itself gives 0,
  // whose bit is set.
  const uint64_t below = mHighCount - aCount;
  if (below >= kCountWindow || mSeenBelowHigh.test(size_t(below))) return false;
  mSeenBelowHigh.set(size_t(below));
  return true;
}
