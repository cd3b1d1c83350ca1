#include "webdav/nsHttpdCopyMoveProvider.h"

#include "Log4Sequence.h"

#include <cctype>
#include <string>
#include <string_view>

#include "files/HeaderText.h"
#include "webdav/ChangeHold.h"
#include "webdav/Destination.h"
#include "webdav/StoragePaths.h"
#include "webdav/StorageStaging.h"
#include "webdav/WebdavHeaderValues.h"

using vemto::httpengine::EntryUse;
using vemto::httpengine::IsAtOrBelow;
using vemto::httpengine::Overwrite;
using vemto::httpengine::ReadOverwrite;
using vemto::httpengine::StorageChange;
using vemto::httpengine::View;

NS_IMPL_ISUPPORTS(nsHttpdCopyMoveProvider, nsIHttpdMethodProvider)

namespace {

// A status the step has set on the response itself (the conditional
// headers' 304 and 412, a redirect).
constexpr uint16_t kAnswered = 1;

using Depth = vemto::httpengine::TransferDepth;

nsCString Header(nsIHttpdMethodProviderData* data, const char* name) {
  nsCString value;
  if (NS_FAILED(data->mHeader->GetHeader(nsDependentCString(name), value))) value.Truncate();
  return value;
}

}  // namespace

struct nsHttpdCopyMoveProvider::Transfer {
  bool move = false;
  Depth depth = Depth::Infinity;
  // A missing Overwrite means "T" (RFC 4918).
  bool overwrite = true;
  nsCString destinationHeader;
  nsString source;
  nsString destination;
  nsCOMPtr<nsIWebserverIOEntry> sourceEntry;
  nsCOMPtr<nsIWebserverIOEntry> destinationEntry;
  bool sourceIsCollection = false;
  bool destinationExists = false;
  bool destinationIsCollection = false;
};

NS_IMETHODIMP nsHttpdCopyMoveProvider::DealMethod(nsIHttpdMethodProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  Transfer transfer;
  uint16_t status = 0;
  nsresult rv = ReadRequest(aData, transfer, status);
  NS_ENSURE_SUCCESS(rv, rv);
  if (status) return aData->mResponse->SetStatus(status);
  // Both ends stay as this request finds them until it is answered.
  const vemto::httpengine::ChangeHold hold(
      {mServices.Held(aData, transfer.source), mServices.Held(aData, transfer.destination)});
  rv = CheckSource(aData, transfer, status);
  if (NS_SUCCEEDED(rv) && !status) rv = CheckDestination(aData, transfer, status);
  if (NS_SUCCEEDED(rv) && !status) rv = CheckChange(aData, transfer, status);
  NS_ENSURE_SUCCESS(rv, rv);
  if (status == kAnswered) return NS_OK;
  if (status) return aData->mResponse->SetStatus(status);

  rv = Stage(aData, transfer);
  NS_ENSURE_SUCCESS(rv, rv);
  // A lock stays with its resource, never with the path it had: the moved
  // source's locks end, and so do those of a destination replaced whole
  // (the destination is locked only as the locks above it say).
  if (transfer.move) rv = mServices.EndLocks(aData, transfer.source);
  if (NS_SUCCEEDED(rv) && transfer.destinationExists) {
    rv = mServices.EndLocks(aData, transfer.destination);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aData->mResponse->SetStatus(transfer.destinationExists ? 204 : 201);
  NS_ENSURE_SUCCESS(rv, rv);
  return aData->mResponse->SetHeader("Location"_ns, transfer.destinationHeader);
}

nsresult nsHttpdCopyMoveProvider::ReadRequest(nsIHttpdMethodProviderData* aData,
                                              Transfer& aTransfer, uint16_t& aStatus) {
  nsAutoCString method;
  nsresult rv = aData->mHeader->GetMethod(method);
  NS_ENSURE_SUCCESS(rv, rv);
  aTransfer.move = method.EqualsLiteral("MOVE");
  rv = aData->mHeader->GetPath(aTransfer.source);
  NS_ENSURE_SUCCESS(rv, rv);

  aTransfer.destinationHeader = Header(aData, "destination");
  const nsCString host = Header(aData, "host");
  aStatus = vemto::httpengine::ParseDestination(
      {View(aTransfer.destinationHeader), View(host), aData->mSecure}, aTransfer.destination);
  if (aStatus) return NS_OK;
  // The destination is judged as the request path is: where the listener
  // asks anonymous requests to log in, an anonymous request may not write
  // either, whatever the preferences allow.
  if (!aData->mUserContext && aData->mAuthenticates &&
      !mServices.OutsideAuthDomains(aTransfer.destination)) {
    aStatus = 403;
    return NS_OK;
  }
  if (!vemto::httpengine::ParseTransferDepth(View(Header(aData, "depth")), aTransfer.depth)) {
    aStatus = 400;
    return NS_OK;
  }
  const nsCString overwrite = Header(aData, "overwrite");
  const Overwrite wish = ReadOverwrite(View(overwrite));
  aTransfer.overwrite = wish == Overwrite::Unset || wish == Overwrite::Yes;
  return NS_OK;
}

nsresult nsHttpdCopyMoveProvider::CheckSource(nsIHttpdMethodProviderData* aData,
                                              Transfer& aTransfer, uint16_t& aStatus) {
  nsresult rv = mServices.GetEntry(aData, aTransfer.source,
                                   aTransfer.move ? EntryUse::Delete : EntryUse::Read,
                                   getter_AddRefs(aTransfer.sourceEntry));
  NS_ENSURE_SUCCESS(rv, rv);
  bool exists = false;
  rv = aTransfer.sourceEntry->GetExists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) {
    aStatus = 404;
    return NS_OK;
  }
  rv = aTransfer.sourceEntry->GetIsDirectory(&aTransfer.sourceIsCollection);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aTransfer.sourceIsCollection) {
    // A file's destination is named without a final "/", which the storage
    // would read as a collection.
    while (aTransfer.destination.Length() > 1 && StringEndsWith(aTransfer.destination, u"/"_ns)) {
      aTransfer.destination.Truncate(aTransfer.destination.Length() - 1);
    }
    return NS_OK;
  }

  bool redirected = false;
  rv = vemto::httpengine::RequireCollectionSlash(aData, aTransfer.source, redirected);
  NS_ENSURE_SUCCESS(rv, rv);
  if (redirected) {
    aStatus = kAnswered;
    return NS_OK;
  }
  if (!StringEndsWith(aTransfer.destination, u"/"_ns)) aTransfer.destination.Append(u'/');
  // A collection copies with or without its members; it moves whole.
  if (aTransfer.depth == Depth::One || (aTransfer.move && aTransfer.depth != Depth::Infinity)) {
    aStatus = 400;
  }
  return NS_OK;
}

nsresult nsHttpdCopyMoveProvider::CheckDestination(nsIHttpdMethodProviderData* aData,
                                                   Transfer& aTransfer, uint16_t& aStatus) {
  if (aTransfer.destination.Equals(aTransfer.source)) {
    aStatus = 400;
    return NS_OK;
  }
  // Into itself, or onto a collection holding the source (the root among
  // them): the replaced destination would take the source with it.
  if (IsAtOrBelow(aTransfer.destination, aTransfer.source) ||
      IsAtOrBelow(aTransfer.source, aTransfer.destination)) {
    aStatus = 403;
    return NS_OK;
  }
  nsresult rv = NS_OK;
  nsAutoString parentPath;
  bool parentIsCollection = false;
  if (vemto::httpengine::ParentCollection(aTransfer.destination, parentPath)) {
    rv = mServices.IsCollection(aData, parentPath, parentIsCollection);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!parentIsCollection) {
    aStatus = 409;
    return NS_OK;
  }

  rv = mServices.GetWriteTarget(aData, aTransfer.destination,
                                getter_AddRefs(aTransfer.destinationEntry), aStatus);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aStatus) return NS_OK;
  rv = aTransfer.destinationEntry->GetExists(&aTransfer.destinationExists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aTransfer.destinationExists) return NS_OK;
  rv = aTransfer.destinationEntry->GetIsDirectory(&aTransfer.destinationIsCollection);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!mServices.MayChange(aData, StorageChange::Delete, aTransfer.destination)) {
    aStatus = 403;
  } else if (!aTransfer.overwrite) {
    aStatus = 412;
  }
  return NS_OK;
}

nsresult nsHttpdCopyMoveProvider::CheckChange(nsIHttpdMethodProviderData* aData,
                                              Transfer& aTransfer, uint16_t& aStatus) {
  nsresult rv = NS_OK;
  if (aTransfer.move) {
    bool removable = false;
    rv = aTransfer.sourceEntry->GetCanDelete(&removable);
    NS_ENSURE_SUCCESS(rv, rv);
    nsAutoString sourceParent;
    nsAutoString destinationParent;
    const bool rename =
        vemto::httpengine::ParentCollection(aTransfer.source, sourceParent) &&
        vemto::httpengine::ParentCollection(aTransfer.destination, destinationParent) &&
        sourceParent.Equals(destinationParent);
    const bool allowed =
        removable &&
        (rename ? mServices.MayChange(aData, StorageChange::Rename, aTransfer.source)
                : mServices.MayChange(aData, StorageChange::Delete, aTransfer.source) &&
                      mServices.MayChange(aData, StorageChange::Create, aTransfer.destination));
    if (!allowed) {
      aStatus = 403;
      return NS_OK;
    }
  } else if (!mServices.MayChange(aData, StorageChange::Create, aTransfer.destination)) {
    aStatus = 403;
    return NS_OK;
  }

  // A move changes both ends and the collections they are in; a copy only
  // the destination's. A collection that goes, or is replaced, takes its
  // members' locks into account.
  bool unlocked = true;
  if (aTransfer.move) {
    rv = mServices.LocksAllow(aData, aTransfer.source, aTransfer.sourceIsCollection, unlocked);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (unlocked) {
    rv = mServices.LocksAllow(aData, aTransfer.destination, aTransfer.destinationIsCollection,
                              unlocked);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!unlocked) {
    aStatus = 423;
    return NS_OK;
  }

  bool goOn = true;
  rv = mServices.JudgeConditions(aData, goOn);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!goOn) {
    aStatus = kAnswered;
    return NS_OK;
  }
  if (aTransfer.move || aTransfer.sourceIsCollection) return NS_OK;
  // A file's bytes must fit; a collection's size says nothing of its
  // members, and the storage reports a full disk while copying them.
  uint64_t size = 0;
  rv = aTransfer.sourceEntry->GetSize(&size);
  NS_ENSURE_SUCCESS(rv, rv);
  bool room = false;
  rv = aTransfer.destinationEntry->VerifySpaceAvailable(size, &room);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!room) aStatus = 507;
  return NS_OK;
}

nsresult nsHttpdCopyMoveProvider::Stage(nsIHttpdMethodProviderData* aData,
                                        const Transfer& aTransfer) {
  return vemto::httpengine::StageAndCommit(
      aData, mServices.Transactions(), [&](nsIWebserverIOTransaction* aTransaction) {
        // Only now, with every check passed, does the replaced destination go.
        if (aTransfer.destinationExists) {
          nsresult rv = aTransaction->Delete(aTransfer.destination, aTransfer.destinationEntry);
          NS_ENSURE_SUCCESS(rv, rv);
        }
        if (aTransfer.move) {
          return aTransaction->Move(aTransfer.source, aTransfer.destination, aTransfer.sourceEntry,
                                    aTransfer.destinationEntry);
        }
        if (aTransfer.sourceIsCollection && aTransfer.depth == Depth::Zero) {
          return aTransaction->Mkcol(aTransfer.destination, aTransfer.destinationEntry);
        }
        return aTransaction->Copy(aTransfer.destination, aTransfer.sourceEntry,
                                  aTransfer.destinationEntry);
      });
}
