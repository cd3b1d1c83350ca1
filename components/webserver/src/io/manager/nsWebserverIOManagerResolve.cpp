// Resolving a request path into one entry: the caller's transaction first,
// then the storages mounted along the path, layer over layer, with
// deletion markers in writable storages hiding what lies below them, and
// members of packages opened inside their zip file.
#include <vector>

#include "Log4Sequence.h"
#include "io/entry/nsWebserverDirectoryEntry.h"
#include "io/entry/nsWebserverNoExistsEntry.h"
#include "io/file/ReservedNames.h"
#include "io/file/nsWebserverFileIOArchiveEntry.h"
#include "io/file/nsWebserverFileIOEntry.h"
#include "io/manager/DeletedPaths.h"
#include "io/manager/PackagePath.h"
#include "io/nsWebserverIOManager.h"
#include "mozilla/RefPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIWebserverFileIOEntry.h"
#include "nsIWebserverIOTransaction.h"
#include "nsIZipReader.h"
#include "nsReadWriteLockGuards.h"

using vemto::webserver::Deleted;
using vemto::webserver::DeletedIn;
using vemto::webserver::ExistsIn;
using vemto::webserver::MarkerPathOf;
using vemto::webserver::ProviderList;

namespace {

// Delegates lead from a path to the entry that takes its writes: a chain
// of a few at most.
constexpr int kMaxDelegateHops = 8;
// The lookup flags of a removal (DELETE, the source of a MOVE).
constexpr uint16_t kDeleteFlag = 2;

nsresult AnswerMissing(const nsAString& aPath, nsIWebserverIOEntry* aDelegate,
                       nsIWebserverIOEntry** aEntry) {
  RefPtr<nsWebserverNoExistsEntry> entry = new nsWebserverNoExistsEntry(aPath, aDelegate);
  entry.forget(aEntry);
  return NS_OK;
}

nsresult AnswerDirectory(const nsAString& aPath, bool aExists, nsIWebserverIOEntry* aDelegate,
                         nsIWebserverIOEntry** aEntry) {
  RefPtr<nsWebserverDirectoryEntry> entry =
      new nsWebserverDirectoryEntry(aPath, aExists, aDelegate);
  entry.forget(aEntry);
  return NS_OK;
}

// Whether a storage below `aFrom` in the list shows the path: what a
// reader would find there were the storages above it without the path.
// `aShownBy`, when asked for: that storage's entry of the path (null for a
// storage mounted at the path itself).
nsresult ShownFrom(const ProviderList& aProviders, size_t aFrom, const nsString& aPath,
                   const nsString& aMarkerPath, bool& aShown,
                   nsCOMPtr<nsIWebserverIOEntry>* aShownBy = nullptr) {
  aShown = false;
  const bool isDirectory = aPath.Last() == u'/';
  for (size_t index = aFrom; index < aProviders.size(); ++index) {
    const vemto::webserver::nsIOProviderElement* element = aProviders[index];
    if (isDirectory && aPath.Length() == element->mMountPointLength) {
      aShown = true;
      return NS_OK;
    }
    const nsString relative(Substring(aPath, element->mMountPointLength));
    nsCOMPtr<nsIWebserverIOEntry> entry;
    nsresult rv = ExistsIn(element->mProvider, relative, false, entry, aShown);
    NS_ENSURE_SUCCESS(rv, rv);
    if (aShown) {
      if (aShownBy) *aShownBy = entry;
      return NS_OK;
    }
    if (vemto::webserver::AsksForMarkers(*element, false)) {
      nsCOMPtr<nsIWebserverIOEntry> marker;
      Deleted deleted = Deleted::No;
      rv = DeletedIn(element->mProvider, relative,
                     Substring(aMarkerPath, element->mMountPointLength), false, marker, deleted);
      NS_ENSURE_SUCCESS(rv, rv);
      if (deleted != Deleted::No) return NS_OK;
    }
    if (element->mLast) return NS_OK;
  }
  return NS_OK;
}

// Tells a writable storage's directory entry (of the storage at `aIndex`)
// where a storage below shows the same directory, so that a copy or move
// of it carries what the tree shows there (see
// nsWebserverFileIOEntry::SetShownBelow).
nsresult NoteShownBelow(const ProviderList& aProviders, size_t aIndex, const nsString& aPath,
                        nsIWebserverIOEntry* aEntry) {
  const vemto::webserver::nsIOProviderElement* element = aProviders[aIndex];
  nsWebserverFileIOEntry* above = nsWebserverFileIOEntry::FromEntry(aEntry);
  bool isDirectory = false;
  bool writable = false;
  if (!above || element->mLast || aIndex + 1 >= aProviders.size() ||
      NS_FAILED(aEntry->GetIsDirectory(&isDirectory)) || !isDirectory ||
      NS_FAILED(aEntry->GetCanWrite(&writable)) || !writable) {
    return NS_OK;
  }
  const nsString directoryPath = aPath.Last() == u'/' ? aPath : aPath + u"/"_ns;
  const nsString markerPath = MarkerPathOf(directoryPath);
  // A directory made again over a removed one shows nothing of it.
  if (vemto::webserver::AsksForMarkers(*element, false)) {
    nsCOMPtr<nsIWebserverIOEntry> marker;
    Deleted deleted = Deleted::No;
    nsresult rv = DeletedIn(
        element->mProvider, nsString(Substring(directoryPath, element->mMountPointLength)),
        Substring(markerPath, element->mMountPointLength), false, marker, deleted);
    NS_ENSURE_SUCCESS(rv, rv);
    if (deleted != Deleted::No) return NS_OK;
  }
  bool shown = false;
  nsCOMPtr<nsIWebserverIOEntry> below;
  nsresult rv = ShownFrom(aProviders, aIndex + 1, directoryPath, markerPath, shown, &below);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> belowDirectory;
  nsWebserverFileIOEntry* belowEntry = below ? nsWebserverFileIOEntry::FromEntry(below) : nullptr;
  if (!shown || !belowEntry || NS_FAILED(belowEntry->GetFile(getter_AddRefs(belowDirectory)))) {
    return NS_OK;
  }
  bool belowIsDirectory = false;
  if (NS_SUCCEEDED(belowDirectory->IsDirectory(&belowIsDirectory)) && belowIsDirectory) {
    above->SetShownBelow(belowDirectory);
  }
  return NS_OK;
}

nsresult AnswerMember(const nsAString& aPath, bool aIsDirectory, uint64_t aSize,
                      nsIWebserverFileIOEntry* aPackage, nsIZipReader* aArchive,
                      nsIWebserverIOEntry** aEntry) {
  RefPtr<nsWebserverFileIOArchiveEntry> entry =
      new nsWebserverFileIOArchiveEntry(aPath, aIsDirectory, aSize, aPackage, aArchive);
  entry.forget(aEntry);
  return NS_OK;
}

}  // namespace

nsresult nsWebserverIOManager::GetProviders(const nsAString& aPath, nsIWebserverContext* aContext,
                                            ProviderList& aList, nsIOProviderNode*& aNode) {
  aNode = nullptr;
  if (!mNode) return NS_OK;
  auto addReadable = [&](const nsIOProviderNode* aFrom) {
    for (const auto& element : aFrom->mProviders) {
      if (element->CanRead(aContext)) aList.push_back(element.get());
    }
  };
  nsIOProviderNode* node = mNode.get();
  addReadable(node);
  const nsString path(aPath);
  int32_t index = 1;
  int32_t slash = 0;
  while ((slash = path.FindChar(u'/', index)) > 0) {
    auto child = node->mChildren.find(nsString(Substring(path, index, slash + 1 - index)));
    if (child == node->mChildren.end()) {
      node = nullptr;
      break;
    }
    node = child->second.get();
    addReadable(node);
    index = slash + 1;
  }
  aNode = node;
  vemto::webserver::SortByPrecedence(aList);
  return NS_OK;
}

nsresult nsWebserverIOManager::GetSimpleEntry(const nsAString& aPath, nsIWebserverContext* aContext,
                                              nsIWebserverIOTransaction* aTransaction,
                                              uint16_t aFlags, nsIWebserverIOEntry** aEntry) {
  NS_ENSURE_ARG_POINTER(aEntry);
  // Every path is absolute; anything else names nothing in the tree.
  NS_ENSURE_TRUE(!aPath.IsEmpty() && aPath.First() == u'/', NS_ERROR_INVALID_ARG);
  nsAutoSharedLock lock(&mTreeLock);
  NS_ENSURE_TRUE(mNode, NS_ERROR_UNEXPECTED);
  if (aTransaction) {
    nsCOMPtr<nsIWebserverIOEntry> staged;
    if (NS_SUCCEEDED(aTransaction->GetEntry(aPath, getter_AddRefs(staged))) && staged) {
      if (Refused(aPath, aContext)) return AnswerMissing(aPath, nullptr, aEntry);
      staged.forget(aEntry);
      return NS_OK;
    }
  }
  return ResolveInTree(aPath, aContext, aFlags, aEntry);
}

nsresult nsWebserverIOManager::ResolveInTree(const nsAString& aPath, nsIWebserverContext* aContext,
                                             uint16_t aFlags, nsIWebserverIOEntry** aEntry) {
  const nsString path(aPath);
  const bool isDirectory = path.Last() == u'/';
  ProviderList providers;
  nsIOProviderNode* node = nullptr;
  nsresult rv = NS_OK;
  if (isDirectory) {
    rv = GetProviders(path, aContext, providers, node);
  } else {
    // "/a/b" may name the directory "/a/b/" of the mount tree.
    nsIOProviderNode* walked = mNode.get();
    int32_t index = 1;
    while (walked) {
      const int32_t slash = path.FindChar(u'/', index);
      nsString segment(slash < 0 ? Substring(path, index) + u"/"_ns
                                 : nsString(Substring(path, index, slash + 1 - index)));
      auto child = walked->mChildren.find(segment);
      walked = child == walked->mChildren.end() ? nullptr : child->second.get();
      if (slash < 0) break;
      index = slash + 1;
    }
    if (walked) {
      if (Refused(path, aContext)) return AnswerMissing(path, nullptr, aEntry);
      return AnswerDirectory(path, true, nullptr, aEntry);
    }
    rv = GetProviders(Substring(path, 0, path.RFindChar(u'/') + 1), aContext, providers, node);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  // Made when a storage is asked for markers: most hold none.
  nsString markerPath;

  nsCOMPtr<nsIWebserverIOEntry> writeTarget;
  nsCOMPtr<nsIWebserverIOEntry> deletionMarker;
  for (size_t index = 0; index < providers.size(); ++index) {
    vemto::webserver::nsIOProviderElement* element = providers[index];
    nsIWebserverIOProvider* provider = element->mProvider;
    if (isDirectory && path.Length() == element->mMountPointLength) {
      if (Refused(path, aContext)) return AnswerMissing(path, nullptr, aEntry);
      nsCOMPtr<nsIWebserverIOEntry> top;
      rv = provider->ConstructEntry(u""_ns, false, nullptr, nullptr, getter_AddRefs(top));
      NS_ENSURE_SUCCESS(rv, rv);
      return AnswerDirectory(path, true, top, aEntry);
    }
    const nsString relative(Substring(path, element->mMountPointLength));
    const bool writable = element->CanWrite(aContext);
    // A reader needs no marker entry, so a storage without markers is not
    // asked for one; a writer takes it to delete what lies below.
    const bool asksForMarkers = vemto::webserver::AsksForMarkers(*element, aFlags != 0);
    if (asksForMarkers && markerPath.IsEmpty()) markerPath = MarkerPathOf(path);

    nsCOMPtr<nsIWebserverIOEntry> entry;
    rv = provider->ConstructEntry(relative, writable, writeTarget, deletionMarker,
                                  getter_AddRefs(entry));
    NS_ENSURE_SUCCESS(rv, rv);
    bool exists = false;
    rv = entry->GetExists(&exists);
    NS_ENSURE_SUCCESS(rv, rv);
    // What a storage holds shows, its own markers notwithstanding.
    if (exists) {
      if (Refused(path, aContext)) return AnswerMissing(path, nullptr, aEntry);
      if (aFlags == kDeleteFlag && writable && asksForMarkers) {
        // Removed from here, the path would show again from a storage
        // below: its removal leaves a marker.
        nsCOMPtr<nsIWebserverIOEntry> marker;
        Deleted deleted = Deleted::No;
        rv = DeletedIn(provider, relative, Substring(markerPath, element->mMountPointLength),
                       writable, marker, deleted);
        NS_ENSURE_SUCCESS(rv, rv);
        bool shownBelow = false;
        if (deleted == Deleted::No) {
          rv = ShownFrom(providers, index + 1, path, markerPath, shownBelow);
          NS_ENSURE_SUCCESS(rv, rv);
        }
        if (shownBelow) {
          rv = provider->ConstructEntry(relative, writable, writeTarget, marker,
                                        getter_AddRefs(entry));
          NS_ENSURE_SUCCESS(rv, rv);
        }
      }
      rv = NoteShownBelow(providers, index, path, entry);
      NS_ENSURE_SUCCESS(rv, rv);
      entry.forget(aEntry);
      return NS_OK;
    }

    if (asksForMarkers) {
      nsCOMPtr<nsIWebserverIOEntry> marker;
      Deleted deleted = Deleted::No;
      rv = DeletedIn(provider, relative, Substring(markerPath, element->mMountPointLength),
                     writable, marker, deleted);
      NS_ENSURE_SUCCESS(rv, rv);
      if (deleted != Deleted::No) {
        // Nothing below shows. A writer may make the path here: the deleted
        // path itself, or a path in a directory made again over a deleted
        // one, also one only staged so far (a MKCOL in a lock's transaction,
        // an unpack's own folders). Whether that directory shows is the
        // writer's check (409 without it), as for any other write.
        if (!aFlags || !writable) return AnswerMissing(path, nullptr, aEntry);
        nsIWebserverIOEntry* again = Refused(path, aContext) ? nullptr : entry.get();
        if (isDirectory) return AnswerDirectory(path, false, again, aEntry);
        return AnswerMissing(path, again, aEntry);
      }
      if (writable && !deletionMarker) deletionMarker = marker;
    }
    if (writable && !writeTarget) writeTarget = entry;
    if (element->mLast) break;
  }

  // No storage holds the path. A path the user may not see gets nowhere to
  // be written either.
  if (writeTarget && Refused(path, aContext)) writeTarget = nullptr;
  if (isDirectory) {
    return AnswerDirectory(path, node && !node->mChildren.empty(), writeTarget, aEntry);
  }
  return AnswerMissing(path, writeTarget, aEntry);
}

NS_IMETHODIMP nsWebserverIOManager::GetEntry(const nsAString& aPath, nsIWebserverContext* aContext,
                                             nsIWebserverIOTransaction* aTransaction,
                                             uint16_t aFlags, nsIWebserverIOEntry** aEntry) {
  NS_ENSURE_ARG_POINTER(aEntry);
  // The storage's own names are neither made, nor served, nor reached
  // through.
  if (vemto::webserver::HoldsReservedName(aPath)) return NS_ERROR_FILE_ACCESS_DENIED;
  if (aFlags) {
    nsresult rv = GetSimpleEntry(aPath, aContext, aTransaction, aFlags, aEntry);
    NS_ENSURE_SUCCESS(rv, rv);
    FindMissingParents(aPath, aContext, *aEntry);
    return NS_OK;
  }

  for (const char* pattern : vemto::webserver::kPackagePatterns) {
    vemto::webserver::PackagePath parts;
    if (!vemto::webserver::SplitPackagePath(aPath, pattern, parts)) continue;
    // The first pattern that occurs decides: when its package cannot be
    // used, the path is an ordinary one.
    nsCOMPtr<nsIWebserverFileIOEntry> packageFile;
    nsresult rv = FindPackage(parts.package, aContext, aTransaction, packageFile);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!packageFile) break;
    if (parts.member.IsEmpty()) {
      return AnswerMember(aPath, true, 0, packageFile, nullptr, aEntry);
    }
    nsCOMPtr<nsIZipReader> reader;
    rv = vemto::webserver::OpenPackage(packageFile, reader);
    NS_ENSURE_SUCCESS(rv, rv);
    const NS_ConvertUTF16toUTF8 member(parts.member);
    bool held = false;
    rv = reader->HasEntry(member, &held);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!held) break;
    if (aPath.Last() == u'/') {
      return AnswerMember(aPath, true, 0, packageFile, nullptr, aEntry);
    }
    uint64_t size = 0;
    rv = vemto::webserver::MemberSize(reader, member, size);
    NS_ENSURE_SUCCESS(rv, rv);
    // The member is read from this same archive, whatever becomes of the
    // package's file meanwhile.
    return AnswerMember(aPath, false, size, packageFile, reader, aEntry);
  }
  return GetSimpleEntry(aPath, aContext, aTransaction, 0, aEntry);
}

nsresult nsWebserverIOManager::FindPackage(const nsAString& aPackagePath,
                                           nsIWebserverContext* aContext,
                                           nsIWebserverIOTransaction* aTransaction,
                                           nsCOMPtr<nsIWebserverFileIOEntry>& aPackage) {
  aPackage = nullptr;
  nsCOMPtr<nsIWebserverIOEntry> entry;
  nsresult rv = GetSimpleEntry(aPackagePath, aContext, aTransaction, 0, getter_AddRefs(entry));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWebserverFileIOEntry> file = do_QueryInterface(entry);
  if (!file) return NS_OK;
  bool exists = false;
  rv = entry->GetExists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  bool isDirectory = false;
  // A directory named like a package ("photos.wgt/") is a directory.
  if (!exists || NS_FAILED(entry->GetIsDirectory(&isDirectory)) || isDirectory) return NS_OK;
  aPackage = file;
  return NS_OK;
}

void nsWebserverIOManager::FindMissingParents(const nsAString& aPath, nsIWebserverContext* aContext,
                                              nsIWebserverIOEntry* aEntry) {
  // Where a write lands: the end of the entry's chain of delegates.
  nsCOMPtr<nsIWebserverIOEntry> target = aEntry;
  for (int hop = 0; hop < kMaxDelegateHops; ++hop) {
    nsCOMPtr<nsIWebserverIOEntry> delegate;
    if (NS_FAILED(target->GetDelegateEntry(getter_AddRefs(delegate))) || !delegate) break;
    target = delegate;
  }
  nsWebserverFileIOEntry* fileEntry = nsWebserverFileIOEntry::FromEntry(target);
  bool canWrite = false;
  nsCOMPtr<nsIFile> file;
  if (!fileEntry || NS_FAILED(target->GetCanWrite(&canWrite)) || !canWrite ||
      NS_FAILED(fileEntry->GetFile(getter_AddRefs(file)))) {
    return;
  }

  // The directories above the target that its storage lacks, walked up
  // from the nearest. Only what the tree already shows as a directory
  // (staged changes aside: their commit makes them) is made in this
  // storage, so the walk stops at the first the tree does not show: a
  // folder deep in a chain of new ones costs a step, not one per level.
  nsString directoryPath(aPath);
  if (directoryPath.Last() == u'/') directoryPath.Truncate(directoryPath.Length() - 1);
  std::vector<nsCOMPtr<nsIFile>> toMake;
  nsCOMPtr<nsIFile> current = file;
  for (;;) {
    nsCOMPtr<nsIFile> parent;
    bool exists = false;
    if (NS_FAILED(current->GetParent(getter_AddRefs(parent))) || !parent ||
        NS_FAILED(parent->Exists(&exists))) {
      return;
    }
    if (exists) break;
    const int32_t slash = directoryPath.RFindChar(u'/');
    if (slash <= 0) return;  // the storage's own directory is missing
    directoryPath.Truncate(slash);
    nsCOMPtr<nsIWebserverIOEntry> shown;
    bool isDirectory = false;
    if (NS_FAILED(
            GetSimpleEntry(directoryPath + u"/"_ns, aContext, nullptr, 0, getter_AddRefs(shown))) ||
        NS_FAILED(shown->GetExists(&exists)) || !exists ||
        NS_FAILED(shown->GetIsDirectory(&isDirectory)) || !isDirectory) {
      return;
    }
    toMake.insert(toMake.begin(), parent);  // outermost first
    current = parent;
  }
  fileEntry->SetParentsToMake(std::move(toMake));
}
