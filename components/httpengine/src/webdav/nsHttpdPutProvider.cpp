#include "webdav/nsHttpdPutProvider.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "Log4Sequence.h"
#include "files/ByteRange.h"
#include "files/ConditionalHeaders.h"
#include "nsIHttpdHeader.h"
#include "nsIHttpdResponse.h"
#include "nsIInputStream.h"
#include "nsIPrefService.h"
#include "nsIWebserverIOTransaction.h"
#include "nsServiceManagerUtils.h"
#include "webdav/StorageChangeCheck.h"
#include "webdav/StorageStaging.h"

namespace {

constexpr nsCID kIOManagerCID = NS_WEBSERVERIOMANAGER_CID;
constexpr nsCID kTransactionManagerCID = NS_WEBSERVERIOTRANSACTIONMANAGER_CID;
constexpr nsCID kLockProviderCID = NS_HTTPDLOCKPROVIDER_CID;
constexpr nsCID kPrefServiceCID = NS_PREFSERVICE_CID;

constexpr uint64_t kUnknownLength = std::numeric_limits<uint64_t>::max();
// The modes of a storage look-up.
constexpr uint16_t kLookUp = 0;
constexpr uint16_t kToWrite = 1;

// The entity tag and the last change, cut to the second, as the conditional
// headers compare them; an entry without them has none.
nsresult DealEntryConditions(nsIHttpdMethodProviderData* data, nsIWebserverIOEntry* entry,
                             bool& goOn) {
  nsAutoCString tag;
  if (NS_FAILED(entry->GetETag(tag))) tag.Truncate();
  int64_t milliseconds = 0;
  const bool timeKnown = NS_SUCCEEDED(entry->GetLastModifiedTime(&milliseconds));
  const int64_t modified = timeKnown ? (milliseconds / 1000) * 1000000 : 0;
  return vemto::httpengine::DealConditionalHeaders(data, tag, timeKnown, modified, goOn);
}

}  // namespace

using vemto::httpengine::StorageStaging;

NS_IMPL_ISUPPORTS(nsHttpdPutProvider, nsIHttpdMethodProvider)

nsresult nsHttpdPutProvider::Init() {
  nsresult rv;
  mIOManager = do_GetService(kIOManagerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mTransactions = do_GetService(kTransactionManagerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mLocks = do_GetService(kLockProviderCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mPrefs = do_GetService(kPrefServiceCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Without a security service the anonymous-writes preference alone
  // decides who may write.
  mSecurity = do_GetService(NS_WEBSERVERSECURITY_CONTRACTID);
  return NS_OK;
}

nsresult nsHttpdPutProvider::GetEntry(nsIHttpdMethodProviderData* aData, const nsAString& aPath,
                                      nsIWebserverIOTransaction* aTransaction, uint16_t aMode,
                                      nsIWebserverIOEntry** aEntry) {
  nsresult rv = mIOManager->GetEntry(aPath, aData->mUserContext, aTransaction, aMode, aEntry);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(*aEntry, NS_ERROR_UNEXPECTED);
  return NS_OK;
}

nsresult nsHttpdPutProvider::CheckChange(nsIHttpdMethodProviderData* aData, const nsAString& aPath,
                                         bool aExists, uint16_t& aStatus) {
  using vemto::httpengine::StorageChange;
  const StorageChange change = aExists ? StorageChange::Write : StorageChange::Create;
  if (!vemto::httpengine::CheckStorageChange(change, aPath, aData->mUserContext, mSecurity,
                                             mPrefs)) {
    aStatus = 403;
    return NS_OK;
  }
  bool allowed = false;
  nsresult rv = mLocks->CheckWriteLocks(aData, aPath, !aExists, &allowed);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!allowed) aStatus = 423;
  return NS_OK;
}

nsresult nsHttpdPutProvider::ReadRange(nsIHttpdMethodProviderData* aData, Upload& aUpload,
                                       uint16_t& aStatus) {
  aUpload.offset = 0;
  aUpload.length = aData->mBodyLength;
  aUpload.replace = true;
  nsAutoCString value;
  nsresult rv = aData->mHeader->GetHeader("range"_ns, value);
  NS_ENSURE_SUCCESS(rv, rv);
  if (value.IsEmpty()) return NS_OK;
  std::vector<vemto::httpengine::RangeSpec> ranges;
  // Another unit, or a bound that is no number: the client's mistake.
  if (!vemto::httpengine::ParseRange(value, ranges)) {
    aStatus = 400;
    return NS_OK;
  }
  if (ranges.empty()) {
    aStatus = 416;
    return NS_OK;
  }
  if (ranges.size() > 1) {
    aStatus = 501;
    return NS_OK;
  }
  const vemto::httpengine::RangeSpec range = ranges.front();
  // A last byte one before the first is a valid empty range.
  if (range.first < 0 || range.last < 0 || range.last < range.first - 1) {
    aStatus = 416;
    return NS_OK;
  }
  aUpload.offset = uint64_t(range.first);
  aUpload.length = uint64_t(range.last) + 1 - uint64_t(range.first);
  aUpload.replace = false;
  return NS_OK;
}

nsresult nsHttpdPutProvider::CheckRequest(nsIHttpdMethodProviderData* aData, Upload& aUpload,
                                          uint16_t& aStatus) {
  nsresult rv = aData->mHeader->GetPath(aUpload.path);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aUpload.path.IsEmpty() || aUpload.path.Last() == u'/') {
    aStatus = 400;
    return NS_OK;
  }
  const int32_t slash = aUpload.path.RFindChar(u'/');
  NS_ENSURE_TRUE(slash >= 0, NS_ERROR_UNEXPECTED);
  aUpload.parent = Substring(aUpload.path, 0, uint32_t(slash) + 1);

  nsCOMPtr<nsIWebserverIOEntry> parent;
  rv = GetEntry(aData, aUpload.parent, aData->mTransaction, kLookUp, getter_AddRefs(parent));
  NS_ENSURE_SUCCESS(rv, rv);
  bool exists = false;
  rv = parent->GetExists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  bool directory = false;
  if (exists) {
    rv = parent->GetIsDirectory(&directory);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!directory) {
    aStatus = 409;
    return NS_OK;
  }

  rv = GetEntry(aData, aUpload.path, aData->mTransaction, kToWrite, getter_AddRefs(aUpload.target));
  NS_ENSURE_SUCCESS(rv, rv);
  bool writable = false;
  rv = aUpload.target->GetCanWrite(&writable);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!writable) {
    aStatus = 403;
    return NS_OK;
  }

  rv = ReadRange(aData, aUpload, aStatus);
  if (NS_FAILED(rv) || aStatus) return rv;

  rv = aUpload.target->GetExists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString overwrite;
  rv = aData->mHeader->GetHeader("overwrite"_ns, overwrite);
  NS_ENSURE_SUCCESS(rv, rv);
  aUpload.noOverwrite = overwrite.EqualsLiteral("F");
  if (exists) {
    rv = aUpload.target->GetIsDirectory(&directory);
    NS_ENSURE_SUCCESS(rv, rv);
    if (directory) {
      aStatus = 409;
      return NS_OK;
    }
    // "F" forbids changing an existing file at all: a range write too,
    // which would otherwise lose the bytes around the range.
    if (aUpload.noOverwrite) {
      aStatus = 412;
      return NS_OK;
    }
    bool goOn = true;
    rv = DealEntryConditions(aData, aUpload.target, goOn);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!goOn) {
      aUpload.answered = true;
      return NS_OK;
    }
    aUpload.success = 204;
  } else {
    // If-Match names a present entity; nothing is there to match.
    nsAutoCString ifMatch;
    rv = aData->mHeader->GetHeader("if-match"_ns, ifMatch);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!ifMatch.IsEmpty()) {
      aStatus = 412;
      return NS_OK;
    }
    aUpload.success = 201;
  }

  rv = CheckChange(aData, aUpload.path, exists, aStatus);
  if (NS_FAILED(rv) || aStatus) return rv;

  const bool lengthKnown = aData->mBodyLength != kUnknownLength;
  if (!aUpload.replace && lengthKnown && aData->mBodyLength != aUpload.length) {
    aStatus = 400;
    return NS_OK;
  }
  // A range write stages a copy of the file grown to the range's end: room
  // for all of it, so that a range far beyond the end cannot make a file
  // the storage cannot hold.
  uint64_t needed = aData->mBodyLength;
  if (!aUpload.replace) {
    uint64_t size = 0;
    if (exists && NS_FAILED(aUpload.target->GetSize(&size))) size = 0;
    needed = std::max(size, aUpload.offset + aUpload.length);
  }
  if (needed != kUnknownLength) {
    bool available = false;
    if (NS_FAILED(aUpload.target->VerifySpaceAvailable(needed, &available)) || !available) {
      aStatus = 507;
    }
  }
  return NS_OK;
}

NS_IMETHODIMP nsHttpdPutProvider::DealMethod(nsIHttpdMethodProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  NS_ENSURE_TRUE(aData->mHeader && aData->mResponse, NS_ERROR_NOT_INITIALIZED);
  nsIHttpdResponse* response = aData->mResponse;

  Upload upload;
  uint16_t status = 0;
  nsresult rv = CheckRequest(aData, upload, status);
  NS_ENSURE_SUCCESS(rv, rv);
  if (status) return response->SetStatus(status);
  if (upload.answered) return NS_OK;

  nsAutoCString expect;
  rv = aData->mHeader->GetHeader("expect"_ns, expect);
  NS_ENSURE_SUCCESS(rv, rv);
  if (expect.EqualsLiteral("100-continue")) {
    rv = response->Send100Continue();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  NS_ENSURE_TRUE(aData->mBody, NS_ERROR_UNEXPECTED);

  StorageStaging staging;
  rv = staging.Begin(aData, mTransactions);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString unarchive;
  rv = aData->mHeader->GetHeader("x-unarchive"_ns, unarchive);
  NS_ENSURE_SUCCESS(rv, rv);
  if (unarchive.IsEmpty()) {
    rv = staging.StageContent(
        upload.path, upload.target, [&](nsIWebserverIOTransaction* aTransaction) {
          return vemto::httpengine::WriteToTransaction(aTransaction, upload.path, upload.target,
                                                       aData->mBody, upload.replace, upload.offset,
                                                       upload.length);
        });
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    rv = Unarchive(aData, upload, staging.Transaction(), status);
    NS_ENSURE_SUCCESS(rv, rv);
    if (status) return response->SetStatus(status);
  }
  rv = staging.Commit();
  NS_ENSURE_SUCCESS(rv, rv);
  return response->SetStatus(upload.success);
}
