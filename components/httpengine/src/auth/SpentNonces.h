// The nonces right Digest credentials ever came on, until they are too old
// to be taken anyway. A nonce checks itself, so without this record a
// request captured on the wire could be replayed to make a new session
// once the one it belonged to had moved to another nonce, ended or been
// pushed out. Only a client that proved its credentials spends room here.
// Bounded: a nonce is kept until it expires, never forgotten before; when
// the record is full of nonces still valid, no other nonce can be spent,
// and no request gets in on a new one until one expires.
#ifndef HTTPENGINE_AUTH_SPENTNONCES_H
#define HTTPENGINE_AUTH_SPENTNONCES_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

#include "nsStringFwd.h"

namespace vemto::httpengine {

class SpentNonces {
 public:
  explicit SpentNonces(size_t limit) : mLimit(limit) {}

  enum class Spending { Recorded, AlreadySpent, Full };

  // Records `nonce` as spent until `expiresMicros`: AlreadySpent when it
  // was (and is not yet expired at `nowMicros`), Full when the record
  // holds its limit of nonces none of which has expired (nothing changes).
  Spending Spend(const nsACString& nonce, int64_t expiresMicros, int64_t nowMicros);
  size_t Size();

 private:
  struct Entry {
    int64_t expires;
    std::string nonce;
  };

  const size_t mLimit;
  std::mutex mLock;
  std::unordered_set<std::string> mNonces;  // mLock
  std::deque<Entry> mOrder;                 // mLock, oldest first
};

}  // namespace vemto::httpengine

#endif
