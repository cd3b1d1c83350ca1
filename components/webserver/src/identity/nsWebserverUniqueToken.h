// One one-time token: the path it opens, the digest that the secret must
// have, and the user context of the request that made it. Owned by the
// token table; touched by one thread at a time once it has left the table.
#ifndef NSWEBSERVERUNIQUETOKEN_H
#define NSWEBSERVERUNIQUETOKEN_H

#include <cstddef>
#include <cstdint>

#include "nsCOMPtr.h"
#include "nsIWebserverContext.h"
#include "nsString.h"

class nsWebserverUniqueToken {
 public:
  nsWebserverUniqueToken(int64_t aCreatedMicros, const nsACString& aPath, const nsACString& aDigest,
                         uint32_t aAlgorithm, uint32_t aEncoding,
                         already_AddRefed<nsIWebserverContext> aContext);

  // Text to bytes by the token's encoding code: 1 hexadecimal (an odd last
  // character is ignored, other characters count as 0), 2 Base64 (text that
  // does not decode gives nothing), anything else the bytes as they are.
  static nsCString Decode(const nsACString& aText, uint32_t aEncoding);

  // The path must be the token's exactly, and the secret must decode to at
  // least 16 bytes whose digest, by the token's algorithm, is the token's.
  bool IsValid(const nsACString& aPath, const nsACString& aSecret) const;

  int64_t Created() const { return mCreated; }
  // What the token table is charged for it: its path and digest, which the
  // client that made it chose, and kEntryBytes for the rest of the record.
  size_t Cost() const { return kEntryBytes + mPath.Length() + mDigest.Length(); }
  static constexpr size_t kEntryBytes = 256;
  already_AddRefed<nsIWebserverContext> TakeContext() { return mContext.forget(); }

 private:
  int64_t mCreated;
  nsCString mPath;
  nsCString mDigest;  // raw bytes
  uint32_t mAlgorithm;
  uint32_t mEncoding;
  nsCOMPtr<nsIWebserverContext> mContext;
};

#endif
