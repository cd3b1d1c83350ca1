// An answer's header lines, kept ordered by name so that a head is written
// the same way every time. A connection answers request after request with
// one response object: clearing keeps the entries and their strings for the
// next answer, so steady keep-alive traffic sets its headers without
// allocating (a tree map made and freed a node, and often two string
// buffers, for every header of every answer).
#ifndef RESPONSE_RESPONSEHEADERS_H
#define RESPONSE_RESPONSEHEADERS_H

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "nsString.h"

namespace vemto::httpengine {

class ResponseHeaders {
 public:
  using Entry = std::pair<nsCString, nsCString>;

  // Walks the entries in use, by name.
  template <typename E>
  class Iterator {
   public:
    Iterator(E* aSlots, std::vector<uint32_t>::const_iterator aAt) : mSlots(aSlots), mAt(aAt) {}
    E& operator*() const { return mSlots[*mAt]; }
    E* operator->() const { return &mSlots[*mAt]; }
    Iterator& operator++() {
      ++mAt;
      return *this;
    }
    bool operator==(const Iterator& aOther) const { return mAt == aOther.mAt; }
    bool operator!=(const Iterator& aOther) const { return mAt != aOther.mAt; }

   private:
    friend class ResponseHeaders;
    E* mSlots;
    std::vector<uint32_t>::const_iterator mAt;
  };
  using iterator = Iterator<Entry>;
  using const_iterator = Iterator<const Entry>;

  iterator begin() { return {mSlots.data(), mOrder.begin()}; }
  iterator end() { return {mSlots.data(), mOrder.end()}; }
  const_iterator begin() const { return {mSlots.data(), mOrder.begin()}; }
  const_iterator end() const { return {mSlots.data(), mOrder.end()}; }
  size_t size() const { return mOrder.size(); }

  iterator find(const nsACString& aName) {
    auto at = LowerBound(aName);
    return at != mOrder.end() && mSlots[*at].first.Equals(aName) ? iterator(mSlots.data(), at)
                                                                 : end();
  }
  const_iterator find(const nsACString& aName) const {
    auto at = LowerBound(aName);
    return at != mOrder.end() && mSlots[*at].first.Equals(aName) ? const_iterator(mSlots.data(), at)
                                                                 : end();
  }

  // The value of `aName`, added empty in its place when missing.
  nsCString& operator[](const nsACString& aName) {
    auto at = LowerBound(aName);
    if (at != mOrder.end() && mSlots[*at].first.Equals(aName)) return mSlots[*at].second;
    // A spare entry, with whatever room its strings kept, takes the name.
    uint32_t slot = 0;
    if (mSpare.empty()) {
      slot = uint32_t(mSlots.size());
      mSlots.emplace_back();
    } else {
      slot = mSpare.back();
      mSpare.pop_back();
    }
    mOrder.insert(at, slot);
    Entry& entry = mSlots[slot];
    entry.first.Assign(aName);
    entry.second.Truncate();
    return entry.second;
  }
  void emplace(const nsACString& aName, const nsACString& aValue) { (*this)[aName] = aValue; }

  void erase(iterator aAt) {
    mSpare.push_back(*aAt.mAt);
    mOrder.erase(aAt.mAt);
  }
  void erase(const nsACString& aName) {
    iterator at = find(aName);
    if (at != end()) erase(at);
  }
  void clear() {
    mSpare.insert(mSpare.end(), mOrder.begin(), mOrder.end());
    mOrder.clear();
  }

 private:
  std::vector<uint32_t>::const_iterator LowerBound(const nsACString& aName) const {
    return std::lower_bound(mOrder.begin(), mOrder.end(), aName,
                            [this](uint32_t aSlot, const nsACString& aKey) {
                              return mSlots[aSlot].first.Compare(aKey) < 0;
                            });
  }

  std::vector<Entry> mSlots;     // in use or spare; never shrinks
  std::vector<uint32_t> mOrder;  // the slots in use, by name
  std::vector<uint32_t> mSpare;  // the slots free for the next header
};

}  // namespace vemto::httpengine

#endif
