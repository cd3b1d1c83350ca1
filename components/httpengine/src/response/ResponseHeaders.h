// An answer's header lines, kept ordered by name so that a head is written
// the same way every time. A connection answers request after request with
// one response object: clearing keeps the entries and their strings for the
// next answer, so steady keep-alive traffic sets its headers without
// allocating (a tree map made and freed a node, and often two string
// buffers, for every header of every answer).
#ifndef RESPONSE_RESPONSEHEADERS_H
#define RESPONSE_RESPONSEHEADERS_H

#include <algorithm>
#include <utility>
#include <vector>

#include "nsString.h"

namespace vemto::httpengine {

class ResponseHeaders {
 public:
  using Entry = std::pair<nsCString, nsCString>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  iterator begin() { return mEntries.begin(); }
  iterator end() { return mEntries.begin() + mCount; }
  const_iterator begin() const { return mEntries.begin(); }
  const_iterator end() const { return mEntries.begin() + mCount; }
  size_t size() const { return mCount; }

  iterator find(const nsACString& aName) {
    iterator at = LowerBound(aName);
    return at != end() && at->first.Equals(aName) ? at : end();
  }
  const_iterator find(const nsACString& aName) const {
    return const_cast<ResponseHeaders*>(this)->find(aName);
  }

  // The value of `aName`, added empty in its place when missing.
  nsCString& operator[](const nsACString& aName) {
    iterator at = LowerBound(aName);
    if (at != end() && at->first.Equals(aName)) return at->second;
    const size_t index = size_t(at - begin());
    if (mCount == mEntries.size()) mEntries.emplace_back();
    // The first spare entry, with whatever room its strings kept, moves
    // into place.
    std::rotate(mEntries.begin() + index, mEntries.begin() + mCount,
                mEntries.begin() + mCount + 1);
    ++mCount;
    Entry& entry = mEntries[index];
    entry.first.Assign(aName);
    entry.second.Truncate();
    return entry.second;
  }
  void emplace(const nsACString& aName, const nsACString& aValue) { (*this)[aName] = aValue; }

  void erase(iterator aAt) {
    // Kept as a spare behind the entries in use.
    std::rotate(aAt, aAt + 1, end());
    --mCount;
  }
  void erase(const nsACString& aName) {
    iterator at = find(aName);
    if (at != end()) erase(at);
  }
  void clear() { mCount = 0; }

 private:
  iterator LowerBound(const nsACString& aName) {
    return std::lower_bound(begin(), end(), aName, [](const Entry& aEntry, const nsACString& aKey) {
      return aEntry.first.Compare(aKey) < 0;
    });
  }

  std::vector<Entry> mEntries;  // the first mCount in use, by name; the rest spare
  size_t mCount = 0;
};

}  // namespace vemto::httpengine

#endif
