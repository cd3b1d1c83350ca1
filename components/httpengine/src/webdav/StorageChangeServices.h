// What every method that changes the storage tree binds once and asks for
// each request: the storage and its transactions, whether the user may make
// the change (StorageChangeCheck), and whether the lock table lets the
// request change a path.
#ifndef HTTPENGINE_WEBDAV_STORAGECHANGESERVICES_H
#define HTTPENGINE_WEBDAV_STORAGECHANGESERVICES_H

#include <cstdint>

#include "nsCOMPtr.h"
#include "nsIHttpdLockProvider.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIPrefBranch.h"
#include "nsIWebserverIOEntry.h"
#include "nsIWebserverIOManager.h"
#include "nsIWebserverIOTransactionManager.h"
#include "nsIWebserverSecurity.h"
#include "webdav/ChangeConditions.h"
#include "webdav/ChangeHold.h"
#include "webdav/StorageChangeCheck.h"

namespace vemto::httpengine {

// The flags of a storage lookup.
enum class EntryUse : uint16_t { Read = 0, Write = 1, Delete = 2 };

class StorageChangeServices {
 public:
  // Binds the services; the security service may be missing. Written once,
  // then only read by many requests at once.
  nsresult Init();

  nsresult GetEntry(const nsIHttpdMethodProviderData* data, const nsAString& path, EntryUse use,
                    nsIWebserverIOEntry** entry) const;
  // The entry as `transaction` sees it, for a request that stages its
  // change in a transaction of its own.
  nsresult GetEntry(const nsIHttpdMethodProviderData* data, nsIWebserverIOTransaction* transaction,
                    const nsAString& path, EntryUse use, nsIWebserverIOEntry** entry) const;
  // `path` as a change holds it: with what it names on the disk when its
  // storage is on the local file system (as the storage itself sees it,
  // outside any transaction).
  HeldPath Held(const nsIHttpdMethodProviderData* data, const nsAString& path) const {
    return HeldPathOf(mIOManager, data, path);
  }
  // The request's preconditions (ChangeConditions), judged under the
  // change's hold right before anything changes; `goOn` false when they
  // answered the request 412.
  nsresult JudgeConditions(nsIHttpdMethodProviderData* data, bool& goOn) const {
    return JudgeChangeConditions(data, mIOManager, mLocks, goOn);
  }
  // The entry a file is written through; `status` 403 when the storage
  // cannot write it (0 otherwise).
  nsresult GetWriteTarget(const nsIHttpdMethodProviderData* data, const nsAString& path,
                          nsIWebserverIOEntry** entry, uint16_t& status) const;
  // StorageChangeCheck with the request's user.
  bool MayChange(const nsIHttpdMethodProviderData* data, StorageChange change,
                 const nsAString& path) const;
  // False when a lock covers `path` (or the collection it is in) and the
  // request names none of them, or, `withMembers` (a collection that goes
  // or is replaced), when a member's lock is not named; the method then
  // answers 423.
  nsresult LocksAllow(nsIHttpdMethodProviderData* data, const nsAString& path, bool withMembers,
                      bool& allowed) const;
  // The resource at `path` is gone (deleted, moved away, replaced whole):
  // its locks and those below it end. A change staged in the transaction of
  // a lock the request names is not made yet: its locks end when that
  // transaction is committed (nsHttpdLockProvider::EndCommittedLocks).
  nsresult EndLocks(nsIHttpdMethodProviderData* data, const nsAString& path) const;
  // 403 unless the storage can make the change (`capable`) and the user
  // may, then 423 unless the locks allow it; 0 when the change may go
  // ahead.
  nsresult Permit(nsIHttpdMethodProviderData* data, bool capable, StorageChange change,
                  const nsAString& path, bool withMembers, uint16_t& status) const;
  // Permit for a file written in place (an upload): 403 unless the user may
  // write it (create it, when it does not `exist`), then 423 unless the
  // locks allow it. Replacing a file leaves its collection as it is, so the
  // collection's locks count only when the file is created.
  nsresult PermitFileWrite(nsIHttpdMethodProviderData* data, const nsAString& path, bool exists,
                           uint16_t& status) const;
  // Whether `path` names an existing collection.
  nsresult IsCollection(const nsIHttpdMethodProviderData* data, const nsAString& path,
                        bool& isCollection) const;
  // Whether a request without an authenticated user may reach `path`: not
  // inside an authentication domain.
  bool OutsideAuthDomains(const nsAString& path) const;

  nsIWebserverIOTransactionManager* Transactions() const { return mTransactions; }
  nsIPrefBranch* Prefs() const { return mPrefs; }

 private:
  // `collectionChanges`: the change also changes the collection `path` is
  // in (it creates or removes `path`).
  nsresult CheckLocks(nsIHttpdMethodProviderData* data, const nsAString& path,
                      bool collectionChanges, bool withMembers, bool& allowed) const;
  nsresult PermitChange(nsIHttpdMethodProviderData* data, bool capable, StorageChange change,
                        const nsAString& path, bool collectionChanges, bool withMembers,
                        uint16_t& status) const;

  nsCOMPtr<nsIWebserverIOManager> mIOManager;
  nsCOMPtr<nsIWebserverIOTransactionManager> mTransactions;
  nsCOMPtr<nsIHttpdLockProvider> mLocks;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCOMPtr<nsIWebserverSecurity> mSecurity;
};

// The answer of a change refused at `status`, with no body.
inline nsresult Refuse(const nsIHttpdMethodProviderData* data, uint16_t status) {
  return data->mResponse->SetStatus(status);
}

// A collection must be addressed with its final "/": `path` gains it when
// the client is one that leaves it out (and the header adds it), otherwise
// the request is answered 301 to the path with "/" and `redirected` is set.
nsresult RequireCollectionSlash(const nsIHttpdMethodProviderData* data, nsAString& path,
                                bool& redirected);

}  // namespace vemto::httpengine

#endif
