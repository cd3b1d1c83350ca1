#include "auth/SpentNonces.h"

#include "nsString.h"

namespace vemto::httpengine {

SpentNonces::Spending SpentNonces::Spend(const nsACString& aNonce, int64_t aExpiresMicros,
                                         int64_t aNowMicros) {
  std::string nonce(aNonce.BeginReading(), aNonce.Length());
  std::lock_guard<std::mutex> guard(mLock);
  const auto expired = [&](const Entry& aEntry) { return aEntry.expires < aNowMicros; };
  // Entries go in the order they came; a nonce's life is fixed from its
  // issue, so the front is nearly always the first to expire.
  while (!mOrder.empty() && expired(mOrder.front())) {
    mNonces.erase(mOrder.front().nonce);
    mOrder.pop_front();
  }
  if (mNonces.count(nonce)) return Spending::AlreadySpent;
  if (mOrder.size() >= mLimit) {
    // One that expired behind a younger one makes room too.
    for (auto entry = mOrder.begin(); entry != mOrder.end();) {
      if (!expired(*entry)) {
        ++entry;
        continue;
      }
      mNonces.erase(entry->nonce);
      entry = mOrder.erase(entry);
    }
    if (mOrder.size() >= mLimit) return Spending::Full;
  }
  mNonces.insert(nonce);
  mOrder.push_back({aExpiresMicros, std::move(nonce)});
  return Spending::Recorded;
}

size_t SpentNonces::Size() {
  std::lock_guard<std::mutex> guard(mLock);
  return mOrder.size();
}

}  // namespace vemto::httpengine
