#include "io/transaction/SetAside.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "Log4Sequence.h"
#include "io/file/DirectorySync.h"
#include "io/file/FolderBeneath.h"
#include "io/file/nsWebserverFileIOEntry.h"
#include "nsLocalFile.h"
#include "vemto/NSPRErrors.h"

namespace vemto::webserver {

namespace {

constexpr char kAsideEnding[] = ".aside";
constexpr char kPartialEnding[] = ".partial";
constexpr char kGoneEnding[] = ".gone";
constexpr char kOrigin[] = "/origin";
constexpr char kHeld[] = "/held";
constexpr char kHeldAt[] = "/held-at";
constexpr int kMaxNameTries = 100;

bool EndsWith(const std::string& aText, const std::string& aEnd) {
  return aText.size() > aEnd.size() &&
         aText.compare(aText.size() - aEnd.size(), aEnd.size(), aEnd) == 0;
}

std::string ParentOf(const std::string& aPath) {
  const size_t slash = aPath.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : aPath.substr(0, slash);
}

std::string LeafOf(const std::string& aPath) { return aPath.substr(aPath.find_last_of('/') + 1); }

nsresult SyncPath(const std::string& aPath) { return SyncNativePath(aPath.c_str()); }

bool Exists(const std::string& aPath) {
  struct stat st;
  return ::lstat(aPath.c_str(), &st) == 0 || errno != ENOENT;
}

// Whether two paths are on one file system (unknown: no).
bool SameFileSystem(const std::string& aFirst, const std::string& aSecond) {
  struct stat first;
  struct stat second;
  return ::stat(aFirst.c_str(), &first) == 0 && ::stat(aSecond.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev;
}

// Writes `aText` as the new file `aPath`, durably. On failure errno says
// why (a full disk shows at the write or at the sync).
bool WriteNewFile(const std::string& aPath, const nsACString& aText) {
  const int fd = ::open(aPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* data = aText.BeginReading();
  size_t left = aText.Length();
  int error = 0;
  while (!error && left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
    } else {
      data += n;
      left -= size_t(n);
    }
  }
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error) return true;
  (void)::unlink(aPath.c_str());
  errno = error;
  return false;
}

// Why a record could not be written, as the answer to the change that
// needed it.
nsresult RecordFailure(int aError) {
  return aError == ENOSPC || aError == EDQUOT ? NS_ERROR_FILE_NO_DEVICE_SPACE : NS_ERROR_FAILURE;
}

bool ReadFile(const std::string& aPath, std::string& aText) {
  const int fd = ::open(aPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  aText.clear();
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) aText.append(buffer, size_t(n));
  ::close(fd);
  return n == 0;
}

nsresult RemoveTreeTelling(const std::string& aPath) {
  nsCOMPtr<nsIFile> file;
  nsresult rv =
      NS_NewNativeLocalFile(nsDependentCString(aPath.c_str()), true, getter_AddRefs(file));
  return NS_SUCCEEDED(rv) ? file->Remove(true) : rv;
}

void RemoveTree(const std::string& aPath) { (void)RemoveTreeTelling(aPath); }

// The start of every unique name this process gives: "<process>-<random>-".
// The random part tells this run from an earlier one of the same number (a
// device that boots the same way each time gives its processes the same
// numbers), whose names start-up must remove.
std::string ProcessPrefix() {
  static const std::string run = [] {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != ssize_t(sizeof random)) {
      random = uint64_t(::time(nullptr)) ^ uint64_t(reinterpret_cast<uintptr_t>(&random));
    }
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random));
    return std::string(text);
  }();
  return std::to_string(::getpid()) + "-" + run + "-";
}

// A name no other record or held file of this process has taken:
// "<process>-<random>-<counter><ending>".
std::string UniqueName(const std::string& aEnding) {
  static std::atomic<uint64_t> counter{0};
  return ProcessPrefix() + std::to_string(++counter) + aEnding;
}

// A new record directory with a unique name in `aDirectory` ("." before it
// for a hidden one); empty when none could be made, with errno saying why.
std::string MakeRecordDirectory(const std::string& aDirectory, const char* aPrefix,
                                const std::string& aEnding) {
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    const std::string path = aDirectory + "/" + aPrefix + UniqueName(aEnding);
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) break;
  }
  return std::string();
}

// A unique name in `aDirectory` that nothing holds yet (a process of the
// same number may have left one behind).
std::string FreePath(const std::string& aDirectory, const char* aPrefix,
                     const std::string& aEnding) {
  std::string path;
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    path = aDirectory + "/" + aPrefix + UniqueName(aEnding);
    if (!Exists(path)) break;
  }
  return path;
}

std::string HiddenEnding(const char* aKind) {
  return std::string(aKind) + nsWebserverFileIOEntry::kPartialSuffix;
}

// Only a name the storage gives a file on its way into or out of place is
// ever removed on a record's word.
bool IsHiddenWorkingPath(const std::string& aPath) {
  return !aPath.empty() && aPath[0] == '/' &&
         EndsWith(aPath, nsWebserverFileIOEntry::kPartialSuffix);
}

// Where a record's file or directory is held: inside it, or the sibling an
// older record names.
std::string HeldPath(const std::string& aRecord) {
  std::string heldAt;
  if (ReadFile(aRecord + kHeldAt, heldAt) && IsHiddenWorkingPath(heldAt)) return heldAt;
  return aRecord + kHeld;
}

// Where a record's file or directory came from: a native path, or a name
// in the folder that holds the record.
bool OriginOf(const std::string& aRecord, std::string& aOrigin) {
  if (!ReadFile(aRecord + kOrigin, aOrigin) || aOrigin.empty()) return false;
  if (aOrigin[0] == '/') return true;
  if (aOrigin.find('/') != std::string::npos || aOrigin == "." || aOrigin == "..") return false;
  aOrigin = ParentOf(aRecord) + "/" + aOrigin;
  return true;
}

// Removes a record with what it holds, and an older record's held sibling.
void RemoveRecord(const std::string& aRecord) {
  const std::string held = HeldPath(aRecord);
  if (held != aRecord + kHeld && Exists(held)) {
    RemoveTree(held);
    (void)SyncPath(ParentOf(held));
  }
  RemoveTree(aRecord);
  (void)SyncPath(ParentOf(aRecord));
}

// The record goes without putting anything back: forgotten first, so that
// a crash while the rest goes cannot put back half.
void ForgetRecord(const std::string& aRecord) {
  (void)::unlink((aRecord + kOrigin).c_str());
  (void)SyncPath(aRecord);
  RemoveRecord(aRecord);
}

void Warn(const char* aWhat, const std::string& aPath, int aError) {
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
  LOG4_WARN(logger, "%s %s (errno %d)", aWhat, aPath.c_str(), aError);
}

// Puts a record's held file or directory back at its origin when nothing
// took that place; then the record goes. A put-back that fails keeps the
// record: false. `aFolder`: the origin's folder, open, where the origin's
// name is put back (AT_FDCWD: its path as recorded).
bool RestoreRecord(const std::string& aRecord, int aFolder = AT_FDCWD) {
  std::string origin;
  const std::string held = HeldPath(aRecord);
  if (!OriginOf(aRecord, origin)) origin.clear();
  const std::string place = aFolder == AT_FDCWD ? origin : LeafOf(origin);
  struct stat st;
  const bool taken =
      ::fstatat(aFolder, place.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
  if (!origin.empty() && Exists(held) && !taken) {
    // Never over what another process put there since the look.
    if (RenameWithoutReplacing(AT_FDCWD, held.c_str(), aFolder, place.c_str()) != 0) {
      if (errno == EEXIST) {
        ForgetRecord(aRecord);
        return true;
      }
      Warn("Could not put back", origin, errno);
      return false;
    }
    if (NS_FAILED(aFolder == AT_FDCWD ? SyncPath(ParentOf(origin)) : SyncDescriptor(aFolder))) {
      // Back in place, but not for sure on the disk: the record stays, and
      // the next start finds the origin taken and lets it go.
      Warn("Could not make durable the put-back of", origin, errno);
      return false;
    }
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
    LOG4_INFO(logger, "Put back %s: the change that replaced it did not finish", origin.c_str());
  }
  ForgetRecord(aRecord);
  return true;
}

// Undoes a rename whose sync failed, so that the step fails as a whole.
void RenameBack(const std::string& aFrom, const std::string& aTo) {
  if (::rename(aFrom.c_str(), aTo.c_str()) != 0) Warn("Could not undo the move of", aTo, errno);
}

nsresult MakeBeside(const std::string& aTarget, std::string& aRecord) {
  aRecord = MakeRecordDirectory(ParentOf(aTarget), ".", HiddenEnding(kAsideEnding));
  if (aRecord.empty()) return RecordFailure(errno);
  // Its name only: the record moves with the folder that holds it.
  nsresult rv = WriteNewFile(aRecord + kOrigin, nsDependentCString(LeafOf(aTarget).c_str()))
                    ? NS_OK
                    : RecordFailure(errno);
  if (NS_SUCCEEDED(rv)) rv = SyncPath(aRecord);
  if (NS_SUCCEEDED(rv)) rv = SyncPath(ParentOf(aTarget));
  if (NS_FAILED(rv)) RemoveTree(aRecord);
  return rv;
}

nsresult MakeInTemporary(const std::string& aDirectory, const std::string& aTarget,
                         std::string& aRecord) {
  aRecord = MakeRecordDirectory(aDirectory, "", kAsideEnding);
  if (aRecord.empty()) return RecordFailure(errno);
  // Where it came from reaches the disk before it leaves that place.
  nsresult rv = WriteNewFile(aRecord + kOrigin, nsDependentCString(aTarget.c_str()))
                    ? NS_OK
                    : RecordFailure(errno);
  if (NS_SUCCEEDED(rv)) rv = SyncPath(aRecord);
  if (NS_SUCCEEDED(rv)) rv = SyncPath(aDirectory);
  if (NS_FAILED(rv)) RemoveTree(aRecord);
  return rv;
}

// Whether `aName` is a hidden name a change gives: ".<...>.webserverpartial".
bool IsHiddenWorkingName(const std::string& aName) {
  return aName.size() > 1 && aName[0] == '.' &&
         EndsWith(aName, nsWebserverFileIOEntry::kPartialSuffix);
}

// Settles the hidden names in the directory open as `aFd` (at `aPath`) and
// below, leaving this process's own.
void SettleTree(int aFd, const std::string& aPath) {
  DIR* directory = ::fdopendir(aFd);
  if (!directory) {
    ::close(aFd);
    return;
  }
  const std::string ownPrefix = ProcessPrefix();
  std::vector<std::string> hidden;
  std::vector<std::string> folders;
  while (const struct dirent* child = ::readdir(directory)) {
    const std::string name(child->d_name);
    if (name == "." || name == "..") continue;
    if (IsHiddenWorkingName(name)) {
      if (name.compare(1, ownPrefix.size(), ownPrefix) != 0) hidden.push_back(name);
      continue;
    }
    struct stat st;
    if (::fstatat(::dirfd(directory), child->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      folders.push_back(name);
    }
  }
  for (const std::string& name : hidden) {
    const std::string path = aPath + "/" + name;
    struct stat st;
    if (EndsWith(name, HiddenEnding(kAsideEnding)) && ::lstat(path.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      (void)RestoreRecord(path);
      continue;
    }
    RemoveTree(path);
    (void)SyncPath(aPath);
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
    LOG4_INFO(logger, "Removed %s: a change into or out of place that did not finish",
              path.c_str());
  }
  for (const std::string& name : folders) {
    const int fd =
        ::openat(::dirfd(directory), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) SettleTree(fd, aPath + "/" + name);
  }
  ::closedir(directory);
}

}  // namespace

namespace {

enum class HoldBy { kRename, kLink };

// Whether a link() failure says the file system makes no hard links.
// Some user-space file systems refuse an operation they lack as EROFS;
// on a disk that is read-only indeed the rename that follows fails too.
bool LinksUnsupported(int aError) {
  return aError == EPERM || aError == EOPNOTSUPP || aError == ENOSYS || aError == EMLINK ||
         aError == EROFS;
}

// Takes `aTarget` into a new record: renamed into it, or (a file) linked
// into it while it stays in place. The record lies in the temporary
// directory when that is on the target's file system, beside the target
// otherwise; a rename or link that the system refuses across mounts
// (another mount of one disk) takes the record beside the target instead.
// When the record cannot be written nothing is touched.
nsresult Hold(nsIFile* aTemporaryDirectory, const std::string& aTarget, HoldBy aHow,
              std::string& aRecord) {
  nsAutoCString directoryPath;
  const bool inTemporary = aTemporaryDirectory &&
                           NS_SUCCEEDED(aTemporaryDirectory->GetNativePath(directoryPath)) &&
                           SameFileSystem(directoryPath.get(), ParentOf(aTarget));
  bool renamed = aHow == HoldBy::kRename;
  const auto take = [&](const std::string& aHeld) {
    if (!renamed && ::link(aTarget.c_str(), aHeld.c_str()) == 0) return true;
    // A file system without hard links (a memory card's, most often): the
    // file is renamed into the record, as a directory is.
    if (!renamed && !LinksUnsupported(errno)) return false;
    renamed = true;
    return ::rename(aTarget.c_str(), aHeld.c_str()) == 0;
  };
  nsresult rv = inTemporary ? MakeInTemporary(directoryPath.get(), aTarget, aRecord)
                            : MakeBeside(aTarget, aRecord);
  NS_ENSURE_SUCCESS(rv, rv);
  bool taken = take(aRecord + kHeld);
  if (!taken && errno == EXDEV && inTemporary) {
    RemoveTree(aRecord);
    rv = MakeBeside(aTarget, aRecord);
    NS_ENSURE_SUCCESS(rv, rv);
    taken = take(aRecord + kHeld);
  }
  if (!taken) {
    const int error = errno;
    RemoveTree(aRecord);
    return error == ENOENT ? NS_ERROR_FILE_NOT_FOUND : vemto::NSResultFromErrno(error);
  }
  // Its new place first: synced the other way round, a crash between the
  // two would find it in neither folder. A link leaves its folder as it was.
  rv = SyncPath(aRecord);
  if (NS_SUCCEEDED(rv) && renamed) rv = SyncPath(ParentOf(aTarget));
  if (NS_FAILED(rv)) {
    if (renamed) RenameBack(aRecord + kHeld, aTarget);
    RemoveTree(aRecord);
  }
  return rv;
}

}  // namespace

nsresult SetAside::Make(nsIFile* aTemporaryDirectory, nsIFile* aTarget,
                        std::unique_ptr<SetAside>& aResult) {
  NS_ENSURE_ARG_POINTER(aTarget);
  if (!aTemporaryDirectory) return NS_ERROR_NOT_INITIALIZED;
  nsAutoCString targetPath;
  nsresult rv = aTarget->GetNativePath(targetPath);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string target(targetPath.get());
  if (!Exists(target)) return NS_ERROR_FILE_NOT_FOUND;
  std::string record;
  rv = Hold(aTemporaryDirectory, target, HoldBy::kRename, record);
  NS_ENSURE_SUCCESS(rv, rv);
  aResult.reset(new SetAside(nsDependentCString(record.c_str())));
  return NS_OK;
}

nsresult SetAside::Keep(nsIFile* aTemporaryDirectory, const nsACString& aTarget, bool aForDirectory,
                        std::unique_ptr<SetAside>& aResult) {
  aResult = nullptr;
  const std::string target(PromiseFlatCString(aTarget).get());
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) {
    return errno == ENOENT ? NS_OK : vemto::NSResultFromErrno(errno);
  }
  std::string record;
  nsresult rv =
      Hold(aTemporaryDirectory, target,
           S_ISDIR(st.st_mode) || aForDirectory ? HoldBy::kRename : HoldBy::kLink, record);
  if (rv == NS_ERROR_FILE_NOT_FOUND) return NS_OK;  // gone meanwhile: nothing to keep
  NS_ENSURE_SUCCESS(rv, rv);
  aResult.reset(new SetAside(nsDependentCString(record.c_str())));
  return NS_OK;
}

nsresult SetAside::TakeAway(nsIFile* aTemporaryDirectory, nsIFile* aTarget, bool aWhole) {
  NS_ENSURE_ARG_POINTER(aTarget);
  nsAutoCString targetPath;
  nsresult rv = aTarget->GetNativePath(targetPath);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string target(targetPath.get());
  nsAutoCString directory;
  // Start-up removes whatever carries these endings: no record is needed.
  const bool inTemporary = aTemporaryDirectory &&
                           NS_SUCCEEDED(aTemporaryDirectory->GetNativePath(directory)) &&
                           SameFileSystem(directory.get(), ParentOf(target));
  std::string gone = inTemporary ? FreePath(directory.get(), "", kGoneEnding)
                                 : FreePath(ParentOf(target), ".", HiddenEnding(kGoneEnding));
  bool moved = ::rename(target.c_str(), gone.c_str()) == 0;
  if (!moved && errno == EXDEV && inTemporary) {
    // Another mount of the same disk: beside itself, as on another disk.
    gone = FreePath(ParentOf(target), ".", HiddenEnding(kGoneEnding));
    moved = ::rename(target.c_str(), gone.c_str()) == 0;
  }
  if (!moved) return errno == ENOENT ? NS_ERROR_FILE_NOT_FOUND : vemto::NSResultFromErrno(errno);
  rv = SyncPath(ParentOf(target));
  if (NS_FAILED(rv)) {
    RenameBack(gone, target);
    return rv;
  }
  if (!aWhole) {
    RemoveTree(gone);
    return NS_OK;
  }
  rv = RemoveTreeTelling(gone);
  // What no later try removes either (another mount in it, an entry that
  // may not go) is not the staging folder's to hide: it goes back. Any
  // other failure is finished at the next start, the removal decided. A
  // mounted file's EBUSY is no lock of a client's: refused as a folder is.
  if (rv != NS_ERROR_FILE_ACCESS_DENIED && rv != NS_ERROR_FILE_IS_LOCKED) return NS_OK;
  RenameBack(gone, target);
  (void)SyncPath(ParentOf(target));
  return NS_ERROR_FILE_ACCESS_DENIED;
}

nsresult SetAside::NewHiddenSibling(nsIFile* aTarget, const char* aKind, nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aTarget);
  NS_ENSURE_ARG_POINTER(aResult);
  nsAutoCString target;
  nsresult rv = aTarget->GetNativePath(target);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string ending = std::string(".") + aKind;
  const std::string sibling = FreePath(ParentOf(target.get()), ".", HiddenEnding(ending.c_str()));
  return NS_NewNativeLocalFile(nsDependentCString(sibling.c_str()), true, aResult);
}

std::string SetAside::NewHiddenLeaf(const char* aKind) {
  return "." + UniqueName(HiddenEnding((std::string(".") + aKind).c_str()));
}

SetAside::~SetAside() { Discard(); }

void SetAside::Discard() {
  if (mRecord.IsEmpty()) return;
  const std::string record(mRecord.get());
  mRecord.Truncate();
  ForgetRecord(record);
}

bool SetAside::Restore() { return RestoreIn(AT_FDCWD); }

bool SetAside::RestoreIn(int aFolder) {
  if (mRecord.IsEmpty()) return true;
  const std::string record(mRecord.get());
  mRecord.Truncate();
  return RestoreRecord(record, aFolder);
}

void SetAside::SettleAll(nsIFile* aTemporaryDirectory) {
  nsAutoCString directoryPath;
  if (!aTemporaryDirectory || NS_FAILED(aTemporaryDirectory->GetNativePath(directoryPath))) return;
  DIR* directory = ::opendir(directoryPath.get());
  if (!directory) return;
  std::vector<std::string> records;
  while (const struct dirent* child = ::readdir(directory)) {
    const std::string name(child->d_name);
    if (EndsWith(name, kAsideEnding) || EndsWith(name, kPartialEnding) ||
        EndsWith(name, kGoneEnding)) {
      records.push_back(std::string(directoryPath.get()) + "/" + name);
    }
  }
  ::closedir(directory);
  for (const std::string& record : records) {
    if (EndsWith(record, kAsideEnding)) {
      (void)RestoreRecord(record);
      continue;
    }
    if (EndsWith(record, kGoneEnding)) {
      RemoveTree(record);  // a removal that did not finish
      continue;
    }
    std::string partial;
    // Records that an older version kept of a hidden name: only a file or
    // directory on its way into or out of place is ever named there.
    if (ReadFile(record, partial) && IsHiddenWorkingPath(partial) && Exists(partial)) {
      RemoveTree(partial);
      (void)SyncPath(ParentOf(partial));
    }
    (void)::unlink(record.c_str());
  }
  (void)SyncPath(directoryPath.get());
}

void SetAside::SettleStorage(nsIFile* aBase) {
  nsAutoCString base;
  if (!aBase || NS_FAILED(aBase->GetNativePath(base))) return;
  const int fd = ::open(base.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) SettleTree(fd, base.get());
}

}  // namespace vemto::webserver
