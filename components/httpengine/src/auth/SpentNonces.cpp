#include "auth/SpentNonces.h"

#include "nsString.h"

namespace vemto::httpengine {

bool SpentNonces::Spend(const nsACString& aNonce, int64_t aExpiresMicros, int64_t aNowMicros) {
  std::string nonce(aNonce.BeginReading(), aNonce.Length());
  std::lock_guard<std::mutex> guard(mLock);
  // Entries go in the order they came; a nonce's life is fixed from its
  // issue, so the front is (nearly) always the first to expire.
  while (!mOrder.empty() && (mOrder.front().expires < aNowMicros || mOrder.size() >= mLimit)) {
    mNonces.erase(mOrder.front().nonce);
    mOrder.pop_front();
  }
  if (!mNonces.insert(nonce).second) return false;
  mOrder.push_back({aExpiresMicros, std::move(nonce)});
  return true;
}

size_t SpentNonces::Size() {
  std::lock_guard<std::mutex> guard(mLock);
  return mOrder.size();
}

}  // namespace vemto::httpengine
