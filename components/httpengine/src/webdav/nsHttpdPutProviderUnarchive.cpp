// x-unarchive: the upload is a zip archive whose members are unpacked into
// the folder of the request path. The archive's names are read in four
// passes, each from the reader again (none is kept per member): names and
// sizes, then what the storage and its users allow, then the checksums,
// then the staging; a member refused in one of the first three leaves
// nothing staged.
// In a lock's transaction the members are staged aside and join it all at
// once when the last is staged: an unpack that stops part-way leaves what
// the lock holds as it was. Each folder is planned once, however
// many members lie in it, and the work of an unpack grows with the
// archive, not with the depth of its folders times itself. The commit is
// whole: a step that fails takes back every member placed before it.
// Until the commit begins, each member is read, checked and staged only
// while its client is there: once it goes the unpack stops, its staging
// with it, and nothing is left (a commit once begun ends all or none).
#include <climits>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Log4Sequence.h"
#include "dispatch/CallerGone.h"
#include "nsComponentManagerUtils.h"
#include "nsIFile.h"
#include "nsIHttpdHeader.h"
#include "nsIStringEnumerator.h"
#include "nsIWebserverFileIOEntry.h"
#include "nsIWebserverIOTransaction.h"
#include "nsIZipReader.h"
#include "parser/nsHttpdHeaderParser.h"
#include "webdav/ArchiveEnd.h"
#include "webdav/ArchiveMemberName.h"
#include "webdav/StorageStaging.h"
#include "webdav/nsHttpdPutProvider.h"

using vemto::httpengine::EntryUse;

namespace {

// NS_ERROR_ABORT once nobody waits for the unpack's answer: what is staged
// goes with the staging.
nsresult WhileCallerThere(const nsIHttpdMethodProviderData* aData) {
  return vemto::httpengine::CallerGone(aData->mTransport) ? NS_ERROR_ABORT : NS_OK;
}

// Whether a request could name the path: the bounds of its length and of
// each of its names, in UTF-8, that the request parser holds paths to.
bool WithinPathBound(const nsAString& aPath) {
  const NS_ConvertUTF16toUTF8 path(aPath);
  if (path.Length() > nsHttpdHeaderParser::kMaxPathSize) return false;
  uint32_t name = 0;
  for (const char c : std::string_view(path.get(), path.Length())) {
    name = c == '/' ? 0 : name + 1;
    if (name > nsHttpdHeaderParser::kMaxNameSize) return false;
  }
  return true;
}

// The file a change of the entry writes: the end of its chain of
// delegates, when that is a file of a storage; null otherwise.
nsCOMPtr<nsIFile> WrittenFile(nsIWebserverIOEntry* aEntry) {
  nsCOMPtr<nsIWebserverIOEntry> target = aEntry;
  // As many hops as the storage tree resolves at most.
  for (int hop = 0; target && hop < 16; ++hop) {
    nsCOMPtr<nsIWebserverIOEntry> delegate;
    if (NS_FAILED(target->GetDelegateEntry(getter_AddRefs(delegate))) || !delegate) break;
    target = delegate;
  }
  nsCOMPtr<nsIWebserverFileIOEntry> fileEntry = do_QueryInterface(target);
  nsCOMPtr<nsIFile> file;
  if (!fileEntry || NS_FAILED(fileEntry->GetFile(getter_AddRefs(file)))) return nullptr;
  return file;
}

// Whether the file system can name what the entry would make: a folder
// or file whose native path passes its bound could be made relative to
// the folder above it, but never reached again by its path.
bool FitsOnDisk(nsIWebserverIOEntry* aEntry) {
  const nsCOMPtr<nsIFile> file = WrittenFile(aEntry);
  nsAutoCString native;
  return !file || NS_FAILED(file->GetNativePath(native)) || native.Length() < PATH_MAX;
}

// The uncompressed size of the member the archive names `aName`. The
// reader gives 32 bits and holds a larger member at the most it can say;
// the reader refuses to inflate it anyway.
nsresult MemberSize(nsIZipReader* aReader, const nsACString& aName, uint32_t& aSize) {
  nsCOMPtr<nsIZipEntry> entry;
  nsresult rv = aReader->GetEntry(aName, getter_AddRefs(entry));
  NS_ENSURE_SUCCESS(rv, rv);
  return entry->GetRealSize(&aSize);
}

// Each name of the archive, from the reader again, while its client is
// there, until `aVisit` fails or answers a status. A reader that cannot say
// whether more names follow fails the pass: a pass cut short would leave
// members out of what it checks or stages.
template <class Visit>
nsresult ForEachName(const nsIHttpdMethodProviderData* aData, nsIZipReader* aReader,
                     uint16_t& aStatus, Visit&& aVisit) {
  nsCOMPtr<nsIUTF8StringEnumerator> names;
  nsresult rv = aReader->FindEntries("*"_ns, getter_AddRefs(names));
  NS_ENSURE_SUCCESS(rv, rv);
  for (;;) {
    bool more = false;
    rv = names->HasMore(&more);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!more) return NS_OK;
    rv = WhileCallerThere(aData);
    NS_ENSURE_SUCCESS(rv, rv);
    nsAutoCString name;
    rv = names->GetNext(name);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aVisit(static_cast<const nsCString&>(name));
    if (NS_FAILED(rv) || aStatus) return rv;
  }
}

// Each file member the plan accepted (PlanMembers), by its name in the
// archive and its path, until `aVisit` fails or answers a status. The
// names come from the reader again at each pass: a list of the members
// kept from the plan to the staging costs, at the member bound, a good
// part of what the reader's own table does.
template <class Visit>
nsresult ForEachFile(const nsIHttpdMethodProviderData* aData, nsIZipReader* aReader,
                     const nsAString& aParent, uint16_t& aStatus, Visit&& aVisit) {
  return ForEachName(aData, aReader, aStatus, [&](const nsCString& aName) -> nsresult {
    nsAutoString relative;
    // The plan refused the archive at a name refused here.
    if (vemto::httpengine::NormaliseMemberName(aName, relative) !=
            vemto::httpengine::MemberName::Accept ||
        relative.Last() == u'/') {
      return NS_OK;
    }
    return aVisit(aName, nsString(aParent + relative));
  });
}

}  // namespace

struct nsHttpdPutProvider::ArchivePlan {
  // Neither an entry nor a name per member: the passes after the plan take
  // the members from the reader again (ForEachFile), and the staging looks
  // each up again, in the tree the unpack holds unchanged meanwhile.
  struct Folder {
    const nsString* path;  // in `folders`; ends in "/"
    nsCOMPtr<nsIWebserverIOEntry> entry;
  };
  // Every folder a member lies in or names, once. Hashed: the folders of a
  // deep member share long beginnings, which an ordered set would compare
  // over and over.
  std::unordered_set<nsString> folders;
  // The same in the order the members name them: a folder comes before the
  // folders inside it.
  std::vector<const nsString*> inOrder;
  // Those of them that do not exist yet, parents first.
  std::vector<Folder> toMake;
  uint64_t total = 0;
};

nsresult nsHttpdPutProvider::PlanMembers(nsIHttpdMethodProviderData* aData, const Upload& aUpload,
                                         nsIZipReader* aReader, ArchivePlan& aPlan,
                                         uint16_t& aStatus) {
  return ForEachName(aData, aReader, aStatus, [&](const nsCString& name) -> nsresult {
    nsAutoString relative;
    switch (vemto::httpengine::NormaliseMemberName(name, relative)) {
      case vemto::httpengine::MemberName::Skip:
        return NS_OK;
      case vemto::httpengine::MemberName::Refuse:
        aStatus = 403;
        return NS_OK;
      case vemto::httpengine::MemberName::Accept:
        break;
    }
    // A member no request could name is refused before anything is made:
    // a chain of folders past the bound would fail part-way down.
    if (!WithinPathBound(aUpload.parent + relative)) {
      aStatus = 414;
      return NS_OK;
    }
    nsCOMPtr<nsIZipEntry> entry;
    nsresult rv = aReader->GetEntry(name, getter_AddRefs(entry));
    NS_ENSURE_SUCCESS(rv, rv);
    bool symlink = false;
    rv = entry->GetIsSymlink(&symlink);
    NS_ENSURE_SUCCESS(rv, rv);
    if (symlink) {
      aStatus = 403;
      return NS_OK;
    }
    for (int32_t slash = relative.FindChar(u'/'); slash >= 0;
         slash = relative.FindChar(u'/', slash + 1)) {
      const auto [folder, added] =
          aPlan.folders.insert(aUpload.parent + Substring(relative, 0, uint32_t(slash) + 1));
      if (added) aPlan.inOrder.push_back(&*folder);
    }
    if (relative.Last() == u'/') return NS_OK;
    uint32_t size = 0;
    rv = MemberSize(aReader, name, size);
    NS_ENSURE_SUCCESS(rv, rv);
    aPlan.total += size;
    return NS_OK;
  });
}

nsresult nsHttpdPutProvider::CheckPlan(nsIHttpdMethodProviderData* aData, const Upload& aUpload,
                                       nsIZipReader* aReader,
                                       nsIWebserverIOTransaction* aTransaction, ArchivePlan& aPlan,
                                       uint16_t& aStatus) {
  for (const nsString* const path : aPlan.inOrder) {
    nsresult rv = WhileCallerThere(aData);
    NS_ENSURE_SUCCESS(rv, rv);
    const nsString& folder = *path;
    nsCOMPtr<nsIWebserverIOEntry> entry;
    rv = mServices.GetEntry(aData, aTransaction, folder, EntryUse::Write, getter_AddRefs(entry));
    NS_ENSURE_SUCCESS(rv, rv);
    bool exists = false;
    rv = entry->GetExists(&exists);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!exists && !FitsOnDisk(entry)) {
      aStatus = 414;
      return NS_OK;
    }
    if (exists) {
      bool directory = false;
      rv = entry->GetIsDirectory(&directory);
      NS_ENSURE_SUCCESS(rv, rv);
      // A file stands where the archive has a folder.
      if (!directory) aStatus = 409;
      if (aStatus) return NS_OK;
      continue;
    }
    bool writable = false;
    rv = entry->GetCanWrite(&writable);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!writable) aStatus = 403;
    if (!aStatus) rv = mServices.PermitFileWrite(aData, folder, false, aStatus);
    if (NS_FAILED(rv) || aStatus) return rv;
    aPlan.toMake.push_back({path, entry});
  }

  return ForEachFile(
      aData, aReader, aUpload.parent, aStatus, [&](const nsCString&, const nsString& aPath) {
        // A member named like a folder of another member.
        if (aPlan.folders.count(aPath + u"/"_ns)) {
          aStatus = 409;
          return NS_OK;
        }
        nsCOMPtr<nsIWebserverIOEntry> entry;
        nsresult rv =
            mServices.GetEntry(aData, aTransaction, aPath, EntryUse::Write, getter_AddRefs(entry));
        NS_ENSURE_SUCCESS(rv, rv);
        bool exists = false;
        rv = entry->GetExists(&exists);
        NS_ENSURE_SUCCESS(rv, rv);
        if (!FitsOnDisk(entry)) {
          aStatus = 414;
          return NS_OK;
        }
        if (exists) {
          bool directory = false;
          rv = entry->GetIsDirectory(&directory);
          NS_ENSURE_SUCCESS(rv, rv);
          if (directory)
            aStatus = 409;
          else if (aUpload.noOverwrite)
            aStatus = 412;
          if (aStatus) return NS_OK;
        }
        bool writable = false;
        rv = entry->GetCanWrite(&writable);
        NS_ENSURE_SUCCESS(rv, rv);
        if (!writable) aStatus = 403;
        if (!aStatus) rv = mServices.PermitFileWrite(aData, aPath, exists, aStatus);
        return rv;
      });
}

nsresult nsHttpdPutProvider::TestPlan(nsIHttpdMethodProviderData* aData, const Upload& aUpload,
                                      nsIZipReader* aReader, uint16_t& aStatus) {
  return ForEachFile(aData, aReader, aUpload.parent, aStatus,
                     [&](const nsCString& aName, const nsString&) {
                       const nsresult rv = aReader->Test(aName);
                       if (rv == NS_ERROR_FILE_CORRUPTED) {
                         aStatus = 400;
                         return NS_OK;
                       }
                       return rv;
                     });
}

nsresult nsHttpdPutProvider::StagePlan(nsIHttpdMethodProviderData* aData, const Upload& aUpload,
                                       nsIZipReader* aReader, nsIWebserverIOTransaction* aView,
                                       nsIWebserverIOTransaction* aTransaction,
                                       const ArchivePlan& aPlan) {
  for (const ArchivePlan::Folder& folder : aPlan.toMake) {
    nsresult rv = aTransaction->Mkcol(*folder.path, folder.entry);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  uint16_t none = 0;
  return ForEachFile(
      aData, aReader, aUpload.parent, none, [&](const nsCString& aName, const nsString& aPath) {
        uint32_t size = 0;
        nsresult rv = MemberSize(aReader, aName, size);
        NS_ENSURE_SUCCESS(rv, rv);
        nsCOMPtr<nsIWebserverIOEntry> entry;
        rv = mServices.GetEntry(aData, aView, aPath, EntryUse::Write, getter_AddRefs(entry));
        NS_ENSURE_SUCCESS(rv, rv);
        nsCOMPtr<nsIInputStream> stream;
        rv = aReader->GetInputStream(aName, getter_AddRefs(stream));
        NS_ENSURE_SUCCESS(rv, rv);
        // A member that inflates to another length than it declares fails here.
        return vemto::httpengine::WriteToTransaction(aTransaction, aPath, entry, stream, true, 0,
                                                     size);
      });
}

nsresult nsHttpdPutProvider::Unarchive(nsIHttpdMethodProviderData* aData, const Upload& aUpload,
                                       vemto::httpengine::StorageStaging& aStaging,
                                       uint16_t& aStatus) {
  nsIWebserverIOTransaction* transaction = aStaging.Transaction();
  // The archive itself is never stored: its transaction goes uncommitted,
  // and its staging file with it, when this request ends.
  nsCOMPtr<nsIWebserverIOTransaction> archive;
  nsresult rv = mServices.Transactions()->CreateAnonymousTransaction(getter_AddRefs(archive));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = vemto::httpengine::WriteToTransaction(archive, aUpload.path, aUpload.target, aData->mBody,
                                             aUpload.replace, aUpload.offset, aUpload.length);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWebserverIOEntry> staged;
  rv = mServices.GetEntry(aData, archive, aUpload.path, EntryUse::Read, getter_AddRefs(staged));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWebserverFileIOEntry> stagedFile = do_QueryInterface(staged);
  NS_ENSURE_TRUE(stagedFile, NS_ERROR_NOT_IMPLEMENTED);
  nsCOMPtr<nsIFile> file;
  rv = stagedFile->GetFile(getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);

  // An upload longer than the archive it holds is refused as one cut short
  // is: either is not the archive the client meant.
  rv = vemto::httpengine::CheckArchiveEnd(file);
  if (rv == NS_ERROR_FILE_CORRUPTED) {
    aStatus = 400;
    return NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIZipReader> reader = do_CreateInstance(NS_ZIPREADER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = reader->Open(file);
  if (rv == NS_ERROR_FILE_CORRUPTED) {
    aStatus = 400;  // the body is no zip archive
    return NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);

  {
    // The plan and the archive's table of members go before the commit,
    // whose undo grows with every member it places: the unpack's peak is
    // then the larger of the two, not their sum.
    ArchivePlan plan;
    rv = PlanMembers(aData, aUpload, reader, plan, aStatus);
    if (NS_FAILED(rv) || aStatus) return rv;
    rv = CheckPlan(aData, aUpload, reader, transaction, plan, aStatus);
    if (NS_FAILED(rv) || aStatus) return rv;
    bool available = false;
    if (NS_FAILED(aUpload.target->VerifySpaceAvailable(plan.total, &available)) || !available) {
      aStatus = 507;
      return NS_OK;
    }
    rv = TestPlan(aData, aUpload, reader, aStatus);
    if (NS_FAILED(rv) || aStatus) return rv;
    nsIWebserverIOTransaction* whole = nullptr;
    rv = aStaging.WholeTransaction(whole);
    NS_ENSURE_SUCCESS(rv, rv);
    // The members wait for the commit on disk: an archive at the member
    // bound then costs about what its reader's table does, inside a lock's
    // transaction too, which holds them as one change.
    rv = whole->SpoolContents();
    NS_ENSURE_SUCCESS(rv, rv);
    rv = StagePlan(aData, aUpload, reader, transaction, whole, plan);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = reader->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  reader = nullptr;
  return aStaging.CommitWhole();
}
