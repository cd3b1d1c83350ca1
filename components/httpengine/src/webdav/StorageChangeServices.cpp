/*
 * Binds the storage services once and answers from them, for each request, whether a change may go
 * ahead. The permission methods meet in PermitChange, which asks for the user's rights first and
 * the lock table second. A refusal comes back as an HTTP status or a false flag together with
 * NS_OK, while the nsresult tells only of a check that could not be made, so callers must look at
 * both. Init has to succeed before the other methods run, since they use the bound services
 * without testing them for null.
 */
#include "webdav/StorageChangeServices.h"

#include "Log4Sequence.h"

#include "files/HeaderText.h"
#include "files/RedirectLocation.h"
#include "loop/AuthDomains.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ServiceMembers.h"
#include "webdav/StorageNativePath.h"

#include <cstdlib>
#include <vector>

namespace vemto::httpengine {
namespace {

constexpr nsCID kIOManagerCID = NS_WEBSERVERIOMANAGER_CID;
constexpr nsCID kTransactionManagerCID = NS_WEBSERVERIOTRANSACTIONMANAGER_CID;
constexpr nsCID kLockProviderCID = NS_HTTPDLOCKPROVIDER_CID;
constexpr nsCID kPrefServiceCID = NS_PREFSERVICE_CID;

}  // namespace

nsresult StorageChangeServices::Init() {
  using vemto::ServiceInto;
  nsresult rv = vemto::GetServices(
      ServiceInto(kIOManagerCID, mIOManager), ServiceInto(kTransactionManagerCID, mTransactions),
      ServiceInto(kLockProviderCID, mLocks), ServiceInto(kPrefServiceCID, mPrefs));
  // These four services are required, so a failure here fails Init; the lookup of the security
  // service below is not checked.
  NS_ENSURE_SUCCESS(rv, rv);
  // A device without a security service: the anonymous-writes preference
  // alone decides.
  mSecurity = do_GetService(NS_WEBSERVERSECURITY_CONTRACTID);
  return NS_OK;
}

nsresult StorageChangeServices::GetEntry(const nsIHttpdMethodProviderData* aData,
                                         const nsAString& aPath, EntryUse aUse,
                                         nsIWebserverIOEntry** aEntry) const {
  // Looks through the transaction the request carries, which is null when it names no lock's
  // transaction.
  return GetEntry(aData, aData->mTransaction, aPath, aUse, aEntry);
}

nsresult StorageChangeServices::GetEntry(const nsIHttpdMethodProviderData* aData,
                                         nsIWebserverIOTransaction* aTransaction,
                                         const nsAString& aPath, EntryUse aUse,
                                         nsIWebserverIOEntry** aEntry) const {
  nsresult rv =
      mIOManager->GetEntry(aPath, aData->mUserContext, aTransaction, uint16_t(aUse), aEntry);
  NS_ENSURE_SUCCESS(rv, rv);
  // A success without an entry becomes an error, so callers can use the entry without a null check
  // of their own.
  NS_ENSURE_TRUE(*aEntry, NS_ERROR_UNEXPECTED);
  return NS_OK;
}

nsresult StorageChangeServices::GetWriteTarget(const nsIHttpdMethodProviderData* aData,
                                               const nsAString& aPath, nsIWebserverIOEntry** aEntry,
                                               uint16_t& aStatus) const {
  aStatus = 0;
  nsresult rv = GetEntry(aData, aPath, EntryUse::Write, aEntry);
  NS_ENSURE_SUCCESS(rv, rv);
  bool writable = false;
  rv = (*aEntry)->GetCanWrite(&writable);
  NS_ENSURE_SUCCESS(rv, rv);
  // The entry stays filled in on a 403, so the status must be tested before anything is written
  // through it.
  if (!writable) aStatus = 403;
  return NS_OK;
}

bool StorageChangeServices::MayChange(const nsIHttpdMethodProviderData* aData,
                                      StorageChange aChange, const nsAString& aPath) const {
  return CheckStorageChange(aChange, aPath, aData->mUserContext, mSecurity, mPrefs);
}

nsresult StorageChangeServices::LocksAllow(nsIHttpdMethodProviderData* aData,
                                           const nsAString& aPath, bool aWithMembers,
                                           bool& aAllowed) const {
  // Every change here creates, removes or replaces the path, so its
  // collection changes too.
  return CheckLocks(aData, aPath, true, aWithMembers, aAllowed);
}

nsresult StorageChangeServices::EndLocks(nsIHttpdMethodProviderData* aData,
                                         const nsAString& aPath) const {
  return mLocks->EndLocks(aData, aPath);
}

nsresult StorageChangeServices::CheckLocks(nsIHttpdMethodProviderData* aData,
                                           const nsAString& aPath, bool aCollectionChanges,
                                           bool aWithMembers, bool& aAllowed) const {
  // Set first so that every early error return leaves the answer at refused.
  aAllowed = false;
  nsresult rv = mLocks->CheckWriteLocks(aData, aPath, aCollectionChanges, &aAllowed);
  NS_ENSURE_SUCCESS(rv, rv);
  // Members are asked about only once the path's own locks allow the change; the second call then
  // overwrites aAllowed, so both have to agree.
  if (!aAllowed || !aWithMembers) return NS_OK;
  return mLocks->CheckMemberLocks(aData, aPath, &aAllowed);
}

nsresult StorageChangeServices::Permit(nsIHttpdMethodProviderData* aData, bool aCapable,
                                       StorageChange aChange, const nsAString& aPath,
                                       bool aWithMembers, uint16_t& aStatus) const {
  // The fixed true counts the collection's locks too, as the path itself appears or goes;
  // PermitFileWrite is the way in for a change that may leave the collection alone.
  return PermitChange(aData, aCapable, aChange, aPath, true, aWithMembers, aStatus);
}

nsresult StorageChangeServices::PermitFileWrite(nsIHttpdMethodProviderData* aData,
                                                const nsAString& aPath, bool aExists,
                                                uint16_t& aStatus) const {
  // An upload to an existing /a/b.txt is checked as Write with the collection left out; if
  // /a/b.txt is new, it is checked as Create and the locks of /a/ count as well.
  const StorageChange change = aExists ? StorageChange::Write : StorageChange::Create;
  return PermitChange(aData, true, change, aPath, !aExists, false, aStatus);
}

nsresult StorageChangeServices::PermitChange(nsIHttpdMethodProviderData* aData, bool aCapable,
                                             StorageChange aChange, const nsAString& aPath,
                                             bool aCollectionChanges, bool aWithMembers,
                                             uint16_t& aStatus) const {
  aStatus = 0;
  // Rights come before locks, so a user who may not make the change gets 403 even on a locked
  // path, and the lock table is not asked.
  if (!aCapable || !MayChange(aData, aChange, aPath)) {
    aStatus = 403;
    return NS_OK;
  }
  bool unlocked = false;
  nsresult rv = CheckLocks(aData, aPath, aCollectionChanges, aWithMembers, unlocked);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!unlocked) aStatus = 423;
  return NS_OK;
}

nsresult StorageChangeServices::IsCollection(const nsIHttpdMethodProviderData* aData,
                                             const nsAString& aPath, bool& aIsCollection) const {
  aIsCollection = false;
  nsCOMPtr<nsIWebserverIOEntry> entry;
  nsresult rv = GetEntry(aData, aPath, EntryUse::Read, getter_AddRefs(entry));
  NS_ENSURE_SUCCESS(rv, rv);
  bool exists = false;
  rv = entry->GetExists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  // A path that names nothing is an answer, not an error: the result is false with NS_OK.
  if (!exists) return NS_OK;
  return entry->GetIsDirectory(&aIsCollection);
}

bool StorageChangeServices::OutsideAuthDomains(const nsAString& aPath) const {
  // Without the preference every path counts as inside, as the request
  // loop's default "/" has it.
  char* domains = nullptr;
  // The preference comes back in a buffer this function owns and has to free once it is split.
  if (NS_FAILED(mPrefs->GetCharPref("vemto.webserver.auth-domains", &domains)) || !domains)
    return false;
  const std::vector<nsCString> split = SplitAuthDomains(domains);
  free(domains);
  // The domains are narrow strings, so the path is converted to UTF-8 before it is compared with
  // them.
  const NS_ConvertUTF16toUTF8 path(aPath);
  return !MatchAuthDomain(split, View(path));
}

// Has three good outcomes: the path already ends in "/", the header adds it and aPath is
// refreshed, or a redirect is set. In the last case NS_OK comes with aRedirected true and aPath
// unchanged, and the caller must stop there.
nsresult RequireCollectionSlash(const nsIHttpdMethodProviderData* aData, nsAString& aPath,
                                bool& aRedirected) {
  aRedirected = false;
  if (StringEndsWith(aPath, u"/"_ns)) return NS_OK;
  bool fixed = false;
  nsresult rv = aData->mHeader->FixMiniRedirPath(&fixed);
  NS_ENSURE_SUCCESS(rv, rv);
  // The header now holds the corrected path, so it is read back to keep aPath in step with it.
  if (fixed) return aData->mHeader->GetPath(aPath);
  nsAutoCString cpath;
  rv = aData->mHeader->GetCPath(cpath);
  NS_ENSURE_SUCCESS(rv, rv);
  // The redirect is built from the header's CPath and not from aPath: a CPath of "/docs/a" gives
  // the target "/docs/a/".
  cpath.Append('/');
  aRedirected = true;
  return SetRedirect(aData, 301, cpath);
}

}  // namespace vemto::httpengine
