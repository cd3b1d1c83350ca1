// "@mozilla.org/libjar/zip-reader;1" over libzip.
#include <mutex>
#include <string>
#include <vector>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsIFile.h"
#include "nsISupportsImpl.h"
#include "nsIZipReader.h"
#include "nsString.h"
#include "services/ZipArchive.h"
#include "services/ZipMemberNames.h"
#include "services/ZipMemberStream.h"
#include "services/ZipPattern.h"
#include "vemto/AnswerValue.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ContentVersion.h"
#include "vemto/ModuleFactories.h"
#include "vemto/ZipUtils.h"

namespace vemto::zip {
namespace {

constexpr nsCID kZipReaderCID = NS_ZIPREADER_CID;

constexpr int64_t kMicrosecondsPerSecond = 1000000;

// Answers from its own const copy of the member's record, so it needs no lock and does not depend
// on the reader staying open.
class ZipEntry final : public nsIZipEntry {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIZIPENTRY

  explicit ZipEntry(const MemberInfo& member) : mMember(member) {}

 private:
  ~ZipEntry() = default;
  // The interface has only 32 bits for a size. A member of 5368709120 bytes is reported as
  // 4294967295, where a plain cast would give 1073741824.
  static uint32_t Clamp(uint64_t value) {
    return value > UINT32_MAX ? UINT32_MAX : uint32_t(value);
  }

  const MemberInfo mMember;
};

NS_IMPL_ISUPPORTS(ZipEntry, nsIZipEntry)

NS_IMETHODIMP ZipEntry::GetCompression(uint16_t* aValue) {
  return AnswerValue(aValue, mMember.compression);
}
// This is the compressed size; GetRealSize gives the inflated one.
NS_IMETHODIMP ZipEntry::GetSize(uint32_t* aValue) {
  return AnswerValue(aValue, Clamp(mMember.compressedSize));
}
NS_IMETHODIMP ZipEntry::GetRealSize(uint32_t* aValue) {
  return AnswerValue(aValue, Clamp(mMember.size));
}
NS_IMETHODIMP ZipEntry::GetCRC32(uint32_t* aValue) { return AnswerValue(aValue, mMember.crc); }
NS_IMETHODIMP ZipEntry::GetIsDirectory(bool* aValue) {
  return AnswerValue(aValue, mMember.IsDirectory());
}
NS_IMETHODIMP ZipEntry::GetLastModifiedTime(PRTime* aValue) {
  // Widened before the multiplication, so that the product is computed in 64 bits: 2 seconds
  // become 2000000.
  return AnswerValue(aValue, PRTime(mMember.modifiedSeconds) * kMicrosecondsPerSecond);
}
NS_IMETHODIMP ZipEntry::GetIsSynthetic(bool* aValue) { return AnswerValue(aValue, false); }
NS_IMETHODIMP ZipEntry::GetIsSymlink(bool* aValue) { return AnswerValue(aValue, mMember.symlink); }

// The state is the open archive and its file, set and cleared together. Methods that work on
// members take their own reference through Archive() and then run without the lock, so a Close on
// another thread neither waits for a long Test nor takes the archive away from it.
class ZipReader final : public nsIZipReader {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIZIPREADER

 private:
  ~ZipReader() = default;

  // The open archive (a new reference), or null when the reader is closed.
  RefPtr<ZipArchive> Archive() {
    // The reference is added under the lock, before Close can drop the reader's own.
    std::lock_guard<std::mutex> guard(mLock);
    return mArchive;
  }

  std::mutex mLock;
  RefPtr<ZipArchive> mArchive;
  nsCOMPtr<nsIFile> mFile;
};

NS_IMPL_ISUPPORTS(ZipReader, nsIZipReader)

NS_IMETHODIMP ZipReader::Open(nsIFile* aZipFile) {
  if (!aZipFile) return NS_ERROR_NULL_POINTER;
  {
    // An early check that spares opening a file for a reader already in use. The lock is not kept
    // while the archive is opened, so the state has to be checked again below.
    std::lock_guard<std::mutex> guard(mLock);
    if (mArchive) return NS_ERROR_FAILURE;  // close first
  }
  nsAutoCString path;
  nsresult rv = aZipFile->GetNativePath(path);
  if (NS_FAILED(rv)) return rv;
  RefPtr<ZipArchive> archive;
  ZipArchive* opened = nullptr;
  rv = ZipArchive::Open(std::string(path.BeginReading(), path.Length()), &opened);
  if (NS_FAILED(rv)) return rv;
  // The assignment adds a reference before Open's own is released, so the count does not touch
  // zero in between.
  archive = opened;
  opened->Release();  // Open handed out its own reference
  std::lock_guard<std::mutex> guard(mLock);
  // Another thread may have opened the reader in the meantime. Its archive stays, and the one
  // opened here is let go on return.
  if (mArchive) return NS_ERROR_FAILURE;
  mArchive = archive;
  mFile = aZipFile;
  return NS_OK;
}

NS_IMETHODIMP ZipReader::Close() {
  // Declared before the guard, so destroyed after it: if this is the last reference, the archive
  // is torn down with mLock already free.
  RefPtr<ZipArchive> archive;
  std::lock_guard<std::mutex> guard(mLock);
  if (!mArchive) return NS_ERROR_FAILURE;
  archive.swap(mArchive);
  mFile = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ZipReader::Test(const nsACString& aEntryName) {
  RefPtr<ZipArchive> archive = Archive();
  if (!archive) return NS_ERROR_FAILURE;
  // An empty name tests the whole archive, passing over directories and stopping at the first
  // member that fails.
  if (aEntryName.IsEmpty()) {
    for (const MemberInfo& member : archive->Members()) {
      if (member.IsDirectory()) continue;
      nsresult rv = TestMember(archive, member);
      if (NS_FAILED(rv)) return rv;
    }
    return NS_OK;
  }
  // The result is used only while the local `archive` holds its reference, which matters if the
  // reader is closed meanwhile.
  const MemberInfo* member =
      archive->Find(std::string(aEntryName.BeginReading(), aEntryName.Length()));
  if (!member) return NS_ERROR_FILE_TARGET_DOES_NOT_EXIST;
  return member->IsDirectory() ? NS_OK : TestMember(archive, *member);
}

NS_IMETHODIMP ZipReader::GetFile(nsIFile** aFile) {
  if (!aFile) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> guard(mLock);
  if (!mArchive) return NS_ERROR_FAILURE;
  *aFile = mFile;
  // The caller gets a reference of its own, added under the lock so that Close cannot release the
  // file first.
  if (*aFile) (*aFile)->AddRef();
  return NS_OK;
}

NS_IMETHODIMP ZipReader::GetEntry(const nsACString& aEntryName, nsIZipEntry** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  RefPtr<ZipArchive> archive = Archive();
  if (!archive) return NS_ERROR_FAILURE;
  const MemberInfo* member =
      archive->Find(std::string(aEntryName.BeginReading(), aEntryName.Length()));
  if (!member) return NS_ERROR_FILE_TARGET_DOES_NOT_EXIST;
  RefPtr<ZipEntry> entry = new ZipEntry(*member);
  entry.forget(aResult);
  return NS_OK;
}

NS_IMETHODIMP ZipReader::HasEntry(const nsACString& aEntryName, bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  // A member that is not there is an answer here, not an error as in GetEntry; a closed reader
  // still fails.
  RefPtr<ZipArchive> archive = Archive();
  if (!archive) return NS_ERROR_FAILURE;
  *aResult = archive->Find(std::string(aEntryName.BeginReading(), aEntryName.Length())) != nullptr;
  return NS_OK;
}

NS_IMETHODIMP ZipReader::FindEntries(const nsACString& aPattern,
                                     nsIUTF8StringEnumerator** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  RefPtr<ZipArchive> archive = Archive();
  if (!archive) return NS_ERROR_FAILURE;
  std::string pattern(aPattern.BeginReading(), aPattern.Length());
  // The enumerator matches without checking, so a malformed pattern such as "[ab" has to be
  // refused here. It takes over this method's archive reference, so a listing can go on after
  // Close.
  if (!pattern.empty() && !IsValidPattern(pattern)) return NS_ERROR_ILLEGAL_VALUE;
  *aResult = NewMemberNames(std::move(archive), std::move(pattern)).take();
  return NS_OK;
}

NS_IMETHODIMP ZipReader::GetInputStream(const nsACString& aEntryName, nsIInputStream** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  RefPtr<ZipArchive> archive = Archive();
  if (!archive) return NS_ERROR_FAILURE;
  const MemberInfo* member =
      archive->Find(std::string(aEntryName.BeginReading(), aEntryName.Length()));
  if (!member) return NS_ERROR_FILE_TARGET_DOES_NOT_EXIST;
  return NewMemberStream(archive, *member, aResult);
}

NS_IMETHODIMP ZipReader::GetArchiveStatus(uint64_t* aSize, PRTime* aModified) {
  if (!aSize || !aModified) return NS_ERROR_NULL_POINTER;
  RefPtr<ZipArchive> archive = Archive();
  if (!archive) return NS_ERROR_FAILURE;
  *aSize = archive->FileSize();
  *aModified = PRTime(archive->FileModifiedSeconds()) * kMicrosecondsPerSecond;
  return NS_OK;
}

NS_IMETHODIMP ZipReader::GetMemberVersion(const nsACString& aEntryName, uint64_t* aDigest,
                                          int64_t* aChangedSeconds, int64_t* aChangedNanoseconds) {
  if (!aDigest || !aChangedSeconds || !aChangedNanoseconds) return NS_ERROR_NULL_POINTER;
  RefPtr<ZipArchive> archive = Archive();
  if (!archive) return NS_ERROR_FAILURE;
  const MemberInfo* member =
      archive->Find(std::string(aEntryName.BeginReading(), aEntryName.Length()));
  if (!member) return NS_ERROR_FILE_TARGET_DOES_NOT_EXIST;
  // The digest joins the archive file's device, number, change time and size with the member's CRC
  // and index. It therefore also changes when the file's change time or size does, even if this
  // member's bytes stay the same. Nothing is inflated for it.
  const struct timespec& changed = archive->FileChanged();
  *aDigest = vemto::DigestOf({uint64_t(archive->FileDevice()), uint64_t(archive->FileNumber()),
                              uint64_t(changed.tv_sec), uint64_t(changed.tv_nsec),
                              archive->FileSize(), member->crc, member->index});
  *aChangedSeconds = int64_t(changed.tv_sec);
  *aChangedNanoseconds = int64_t(changed.tv_nsec);
  return NS_OK;
}

}  // namespace

// Accepts only relative names without a ".." component, judging by the text alone. Both kinds of
// slash count as separators on every platform. "a/..b" passes, "a/../b" does not.
bool IsSafeMemberName(const nsACString& name) {
  if (name.IsEmpty()) return false;
  const char* begin = name.BeginReading();
  const char* end = name.EndReading();
  if (*begin == '/' || *begin == '\\') return false;
  if (name.Length() >= 2 && begin[1] == ':') return false;  // "C:..." on other systems
  const char* component = begin;
  // Runs up to and including `end`, so that the last component is checked too, as in "a/..". The
  // byte at `end` itself is not read: both conditions test the position first.
  for (const char* p = begin; p <= end; ++p) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
    // refused as control characters.
    if (p < end && static_cast<unsigned char>(*p) < 0x20) return false;
    if (p == end || *p == '/' || *p == '\\') {
      // The length test keeps names such as "..." valid. In "a/../b" the component starts at 2 and
      // the slash is at 4, so it is refused.
      if (p - component == 2 && component[0] == '.' && component[1] == '.') return false;
      component = p + 1;
    }
  }
  return true;
}

VEMTO_BUILTIN_CLASS(kZipReaderCID, NS_ZIPREADER_CONTRACTID, vemto::MakeEachTime<ZipReader>);

}  // namespace vemto::zip
