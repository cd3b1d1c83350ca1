#include "io/file/ShownBelow.h"

#include <memory>

#include "Log4Sequence.h"
#include "io/file/ReservedNames.h"
#include "io/file/Transfer.h"
#include "io/file/nsWebserverFileIOEntry.h"
#include "io/transaction/SetAside.h"
#include "nsISimpleEnumerator.h"
#include "nsString.h"

namespace vemto::webserver {

namespace {

nsresult Child(nsIFile* aDirectory, const nsAString& aName, nsCOMPtr<nsIFile>& aChild) {
  nsresult rv = aDirectory->Clone(getter_AddRefs(aChild));
  NS_ENSURE_SUCCESS(rv, rv);
  return aChild->Append(aName);
}

nsresult Exists(nsIFile* aFile, bool& aExists, bool& aIsDirectory) {
  aIsDirectory = false;
  nsresult rv = aFile->Exists(&aExists);
  NS_ENSURE_SUCCESS(rv, rv);
  return aExists ? aFile->IsDirectory(&aIsDirectory) : NS_OK;
}

// Names that stand for no member: files half-way into or out of place,
// and markers, which hide what lies further below rather than show it.
bool IsMember(const nsAString& aName) {
  return !StringEndsWith(aName, NS_ConvertASCIItoUTF16(nsWebserverFileIOEntry::kPartialSuffix)) &&
         !StringEndsWith(aName, nsDependentString(kDeletionMarkerSuffix));
}

}  // namespace

nsresult CopyShownBelow(nsIFile* aBelow, nsIFile* aAbove, nsIFile* aTarget, nsIFile* aTargetRoot,
                        nsIFile* aTemporaryDirectory, std::vector<nsCOMPtr<nsIFile>>& aMade) {
  nsCOMPtr<nsISimpleEnumerator> members;
  nsresult rv = aBelow->GetDirectoryEntries(getter_AddRefs(members));
  NS_ENSURE_SUCCESS(rv, rv);
  bool more = false;
  // A member that cannot be listed would be lost: the change fails instead.
  while (NS_SUCCEEDED(rv = members->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    rv = members->GetNext(getter_AddRefs(item));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIFile> below = do_QueryInterface(item);
    NS_ENSURE_TRUE(below, NS_ERROR_UNEXPECTED);
    nsAutoString name;
    rv = below->GetLeafName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!IsMember(name)) continue;
    nsCOMPtr<nsIFile> marker;
    rv = Child(aAbove, name + nsDependentString(kDeletionMarkerSuffix), marker);
    NS_ENSURE_SUCCESS(rv, rv);
    bool hidden = false;
    bool markerIsDirectory = false;
    rv = Exists(marker, hidden, markerIsDirectory);
    NS_ENSURE_SUCCESS(rv, rv);
    if (hidden) continue;
    nsCOMPtr<nsIFile> above;
    rv = Child(aAbove, name, above);
    NS_ENSURE_SUCCESS(rv, rv);
    bool held = false;
    bool heldDirectory = false;
    rv = Exists(above, held, heldDirectory);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIFile> target;
    rv = Child(aTarget, name, target);
    NS_ENSURE_SUCCESS(rv, rv);
    if (held) {
      // What the writable storage holds shows in place of the member
      // below; a directory both hold shows the members of both.
      bool belowDirectory = false;
      rv = below->IsDirectory(&belowDirectory);
      NS_ENSURE_SUCCESS(rv, rv);
      if (heldDirectory && belowDirectory) {
        rv = CopyShownBelow(below, above, target, aTargetRoot, aTemporaryDirectory, aMade);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      continue;
    }
    std::unique_ptr<SetAside> replaced;
    rv = Transfer(below, target, TransferKind::kCopy, aTargetRoot, aTemporaryDirectory, replaced);
    NS_ENSURE_SUCCESS(rv, rv);
    // Nothing was there to replace: the member was neither held nor hidden.
    if (replaced) replaced->Discard();
    aMade.push_back(target);
  }
  return rv;
}

void TakeBackShownBelow(nsIFile* aTemporaryDirectory, std::vector<nsCOMPtr<nsIFile>>& aMade) {
  for (auto made = aMade.rbegin(); made != aMade.rend(); ++made) {
    if (NS_FAILED(SetAside::TakeAway(aTemporaryDirectory, *made))) {
      nsAutoCString path;
      (void)(*made)->GetNativePath(path);
      nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
      LOG4_WARN(logger, "Could not take back %s, copied for a change that failed", path.get());
    }
  }
  aMade.clear();
}

}  // namespace vemto::webserver
