// One WebDAV lock: its scope, type, depth, expiry, owner, path, token text
// and the user who made it. The lock table guards the fields that change
// (expiry, use count); the rest is fixed when the lock is made.
#ifndef HTTPENGINE_WEBDAV_NSHTTPDLOCKTOKEN_H
#define HTTPENGINE_WEBDAV_NSHTTPDLOCKTOKEN_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIHttpdLockToken.h"
#include "nsIWebserverIOTransactionManager.h"
#include "nsString.h"

namespace vemto::httpengine {

enum class LockScope : uint16_t { Shared = 1, Exclusive = 2, Local = 3 };

constexpr uint32_t kInfiniteLockDepth = 0xFFFFFFFF;

struct LockDescription {
  LockScope scope = LockScope::Exclusive;
  // Transaction and upload locks name a storage transaction under the token
  // text; committable tells the two apart (a write lock is never
  // transactional).
  bool transactional = false;
  bool committable = true;
  uint32_t depth = 0;
  // Absolute time in microseconds on the platform clock.
  int64_t expiry = 0;
  nsString owner;
  // The locked path as received (still percent-encoded) and decoded.
  nsCString path;
  nsString decodedPath;
  // The path the lock table files the lock under: what the locked path
  // reaches on the disk, so that every spelling of one file meets its lock
  // (nsHttpdLockProvider::KeyOf); the decoded path when empty.
  nsString key;
  // The other keys of what the locked path reaches (LockKeys after the
  // first: its spellings on the file systems mounted above its own): the
  // table files the lock under each of them too, so that a lock met under
  // any spelling of a file conflicts with it and is covered by it.
  std::vector<nsString> otherKeys;
  // The client that asked for the lock (loop/ClientAddress.h), whose share of the
  // table the lock takes; empty when unknown.
  nsCString client;
};

}  // namespace vemto::httpengine

class nsHttpdLockToken final : public nsIHttpdLockToken {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDLOCKTOKEN

  // `creator` is the user name of the request that made the lock (empty
  // without a user context); only that user's requests may use the token.
  nsHttpdLockToken(vemto::httpengine::LockDescription description, const nsACString& token,
                   const nsAString& creator, nsIWebserverIOTransactionManager* transactions);

  vemto::httpengine::LockScope Scope() const { return mDescription.scope; }
  bool Transactional() const { return mDescription.transactional; }
  bool Committable() const { return mDescription.committable; }
  uint32_t Depth() const { return mDescription.depth; }
  const nsString& DecodedPath() const { return mDescription.decodedPath; }
  const nsString& Key() const { return mDescription.key; }
  const std::vector<nsString>& OtherKeys() const { return mDescription.otherKeys; }
  const nsCString& Client() const { return mDescription.client; }
  const nsString& Owner() const { return mDescription.owner; }
  const nsCString& Token() const { return mToken; }
  const nsString& Creator() const { return mCreator; }

  int64_t Expiry() const { return mExpiry.load(); }
  // Written only under the table's exclusive lock.
  void SetExpiry(int64_t expiry) { mExpiry.store(expiry); }

  // Requests that hold the lock through their "if" text.
  void RaiseUseCount() { ++mUseCount; }
  // Lowers the count when it is above 0; the count afterwards.
  uint32_t LowerUseCount();
  uint32_t UseCount() const { return mUseCount.load(); }

  // For a transactional lock: the keys of what the deletions and moves
  // staged in its transaction take away, whose locks end when the
  // transaction is committed. Changed only through the lock table, under
  // its exclusive lock (it charges them to the table), and only added to.
  const std::vector<nsString>& EndsAtCommit() const { return mEndsAtCommit; }
  void AddEndAtCommit(const nsString& key) { mEndsAtCommit.push_back(key); }

  // Seconds left at `now` (microseconds), rounded up, within 0..UINT32_MAX.
  static uint32_t SecondsLeft(int64_t expiry, int64_t now);

 private:
  ~nsHttpdLockToken();

  vemto::httpengine::LockDescription mDescription;
  nsCString mToken;
  nsString mCreator;
  std::atomic<int64_t> mExpiry;
  std::atomic<uint32_t> mUseCount{0};
  std::vector<nsString> mEndsAtCommit;
  nsCOMPtr<nsIWebserverIOTransactionManager> mTransactions;
};

#endif
