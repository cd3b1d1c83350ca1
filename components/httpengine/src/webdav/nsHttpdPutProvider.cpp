#include "webdav/nsHttpdPutProvider.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "Log4Sequence.h"
#include "dispatch/ExpectContinue.h"
#include "files/ByteRange.h"
#include "nsIHttpdHeader.h"
#include "nsIHttpdResponse.h"
#include "nsIInputStream.h"
#include "nsIWebserverIOTransaction.h"
#include "webdav/ChangeHold.h"
#include "webdav/StorageStaging.h"
#include "webdav/WebdavHeaderValues.h"

namespace {

constexpr uint64_t kUnknownLength = std::numeric_limits<uint64_t>::max();

}  // namespace

using vemto::httpengine::EntryUse;
using vemto::httpengine::StorageStaging;

NS_IMPL_ISUPPORTS(nsHttpdPutProvider, nsIHttpdMethodProvider)

nsresult nsHttpdPutProvider::ReadRange(nsIHttpdMethodProviderData* aData, Upload& aUpload,
                                       uint16_t& aStatus) {
  aUpload.offset = 0;
  aUpload.length = aData->mBodyLength;
  aUpload.replace = true;
  bool present = false;
  nsresult rv = aData->mHeader->HasHeader("range"_ns, &present);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!present) return NS_OK;
  nsAutoCString value;
  rv = aData->mHeader->GetHeader("range"_ns, value);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<vemto::httpengine::RangeSpec> ranges;
  // Another unit, a bound that is no number, or no value at all: the
  // client's mistake. An empty field still says the body is a piece, and
  // taken for the whole it would replace the file with the piece.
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
  // A Content-Range says the body is a piece of the representation: taken
  // for the whole, it would replace the file with the piece. A piece is
  // written through Range. The field says so by being there, whatever its
  // value (an empty one too).
  bool contentRange = false;
  nsresult rv = aData->mHeader->HasHeader("content-range"_ns, &contentRange);
  NS_ENSURE_SUCCESS(rv, rv);
  if (contentRange) {
    aStatus = 400;
    return NS_OK;
  }
  rv = aData->mHeader->GetPath(aUpload.path);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aUpload.path.IsEmpty() || aUpload.path.Last() == u'/') {
    aStatus = 400;
    return NS_OK;
  }
  const int32_t slash = aUpload.path.RFindChar(u'/');
  NS_ENSURE_TRUE(slash >= 0, NS_ERROR_UNEXPECTED);
  aUpload.parent = Substring(aUpload.path, 0, uint32_t(slash) + 1);

  bool parentIsCollection = false;
  rv = mServices.IsCollection(aData, aUpload.parent, parentIsCollection);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!parentIsCollection) {
    aStatus = 409;
    return NS_OK;
  }

  rv = mServices.GetWriteTarget(aData, aUpload.path, getter_AddRefs(aUpload.target), aStatus);
  if (NS_FAILED(rv) || aStatus) return rv;

  rv = ReadRange(aData, aUpload, aStatus);
  if (NS_FAILED(rv) || aStatus) return rv;

  bool exists = false;
  rv = aUpload.target->GetExists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString overwrite;
  rv = aData->mHeader->GetHeader("overwrite"_ns, overwrite);
  NS_ENSURE_SUCCESS(rv, rv);
  aUpload.noOverwrite =
      vemto::httpengine::ReadOverwrite(std::string_view(overwrite.get(), overwrite.Length())) ==
      vemto::httpengine::Overwrite::No;
  if (exists) {
    bool directory = false;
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
  }
  aUpload.success = exists ? 204 : 201;
  bool goOn = true;
  rv = mServices.JudgeConditions(aData, goOn);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!goOn) {
    aUpload.answered = true;
    return NS_OK;
  }

  rv = mServices.PermitFileWrite(aData, aUpload.path, exists, aStatus);
  if (NS_FAILED(rv) || aStatus) return rv;

  // A body whose length is known before it comes is refused at once when it
  // is not the range's; one of unknown length is held to the range as it is
  // read (WriteToTransaction).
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

  nsAutoString path;
  nsresult rv = aData->mHeader->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString unarchive;
  rv = aData->mHeader->GetHeader("x-unarchive"_ns, unarchive);
  NS_ENSURE_SUCCESS(rv, rv);
  // The file stays as this request finds it until it is answered; an
  // unpack's members may lie anywhere in the folder of the request path,
  // so it holds that folder's whole tree from its plan to its answer.
  const int32_t slash = path.RFindChar(u'/');
  const nsAutoString held(unarchive.IsEmpty() || slash < 0
                              ? nsAutoString(path)
                              : nsAutoString(Substring(path, 0, uint32_t(slash) + 1)));
  const vemto::httpengine::ChangeHold hold({mServices.Held(aData, held)});
  Upload upload;
  uint16_t status = 0;
  rv = CheckRequest(aData, upload, status);
  NS_ENSURE_SUCCESS(rv, rv);
  if (status) return response->SetStatus(status);
  if (upload.answered) return NS_OK;

  rv = vemto::httpengine::SendContinueIfExpected(aData);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(aData->mBody, NS_ERROR_UNEXPECTED);

  StorageStaging staging;
  rv = staging.Begin(aData, mServices.Transactions());
  NS_ENSURE_SUCCESS(rv, rv);
  if (unarchive.IsEmpty()) {
    rv = staging.StageContent([&](nsIWebserverIOTransaction* aTransaction) {
      return vemto::httpengine::WriteToTransaction(aTransaction, upload.path, upload.target,
                                                   aData->mBody, upload.replace, upload.offset,
                                                   upload.length);
    });
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    rv = Unarchive(aData, upload, staging, status);
    NS_ENSURE_SUCCESS(rv, rv);
    if (status) return response->SetStatus(status);
    return response->SetStatus(upload.success);
  }
  rv = staging.Commit();
  NS_ENSURE_SUCCESS(rv, rv);
  return response->SetStatus(upload.success);
}
