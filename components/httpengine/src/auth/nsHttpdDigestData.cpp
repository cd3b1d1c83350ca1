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
  mSeenCounts.clear();
  mLowCount = mHighCount = 0;
}

bool nsHttpdDigestData::UseNonceCount(uint32_t aCount) {
  if (aCount < mLowCount) return false;
  if (aCount < mHighCount && mSeenCounts.count(aCount)) return false;
  if (aCount == mLowCount) ++mLowCount;
  if (aCount >= mHighCount) mHighCount = aCount + 1;
  mSeenCounts.insert(aCount);
  return true;
}
