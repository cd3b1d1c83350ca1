#include "io/transaction/SetAside.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "Log4Sequence.h"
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

// Failures are ignored: the rename or write before it has been made.
void SyncPath(const std::string& aPath) {
  const int fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

bool Exists(const std::string& aPath) {
  struct stat st;
  return ::lstat(aPath.c_str(), &st) == 0 || errno != ENOENT;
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

void RemoveTree(const std::string& aPath) {
  nsCOMPtr<nsIFile> file;
  if (NS_SUCCEEDED(
          NS_NewNativeLocalFile(nsDependentCString(aPath.c_str()), true, getter_AddRefs(file)))) {
    (void)file->Remove(true);
  }
}

// A name no other record or held file of this process has taken:
// "<process>-<counter><ending>".
std::string UniqueName(const char* aEnding) {
  static std::atomic<uint64_t> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(++counter) + aEnding;
}

// A new record's path (a unique name in the directory), made as a
// directory, or as a file holding `aContent` when given; empty when none
// could be made, with errno saying why.
std::string MakeRecord(const std::string& aDirectory, const char* aEnding,
                       const nsACString* aContent) {
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    const std::string path = aDirectory + "/" + UniqueName(aEnding);
    if (aContent ? WriteNewFile(path, *aContent) : ::mkdir(path.c_str(), 0700) == 0) return path;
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
    path = aDirectory + "/" + aPrefix + UniqueName(aEnding.c_str());
    if (!Exists(path)) break;
  }
  return path;
}

// The hidden sibling of `aTarget` that holds it while it is out of its
// place on another file system than the temporary directory's.
std::string HiddenSibling(const std::string& aTarget, const char* aEnding) {
  return FreePath(ParentOf(aTarget), ".",
                  std::string(aEnding) + nsWebserverFileIOEntry::kPartialSuffix);
}

// Only a name the storage gives a file on its way into or out of place is
// ever removed on a record's word.
bool IsHiddenWorkingPath(const std::string& aPath) {
  return !aPath.empty() && aPath[0] == '/' &&
         EndsWith(aPath, nsWebserverFileIOEntry::kPartialSuffix);
}

// Where a record's file or directory is held: inside it, or the sibling it
// names.
std::string HeldPath(const std::string& aRecord) {
  std::string heldAt;
  if (ReadFile(aRecord + kHeldAt, heldAt) && IsHiddenWorkingPath(heldAt)) return heldAt;
  return aRecord + kHeld;
}

// Removes a record's held sibling, if it has one, then the record.
void RemoveRecord(const std::string& aRecord) {
  const std::string held = HeldPath(aRecord);
  if (held != aRecord + kHeld && Exists(held)) {
    RemoveTree(held);
    SyncPath(ParentOf(held));
  }
  RemoveTree(aRecord);
}

void Warn(const char* aWhat, const std::string& aPath) {
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
  LOG4_WARN(logger, "%s %s (errno %d)", aWhat, aPath.c_str(), errno);
}

// Puts a record's held file or directory back at its origin when nothing
// took that place; then the record goes.
void RestoreRecord(const std::string& aRecord) {
  std::string origin;
  const std::string held = HeldPath(aRecord);
  if (ReadFile(aRecord + kOrigin, origin) && !origin.empty() && origin[0] == '/' && Exists(held) &&
      !Exists(origin)) {
    if (::rename(held.c_str(), origin.c_str()) == 0) {
      SyncPath(ParentOf(origin));
      nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
      LOG4_INFO(logger, "Put back %s: the change that replaced it did not finish", origin.c_str());
    } else {
      Warn("Could not put back", origin);
    }
  }
  (void)::unlink((aRecord + kOrigin).c_str());
  SyncPath(aRecord);
  RemoveRecord(aRecord);
}

}  // namespace

nsresult SetAside::Make(nsIFile* aTemporaryDirectory, nsIFile* aTarget,
                        std::unique_ptr<SetAside>& aResult) {
  NS_ENSURE_ARG_POINTER(aTarget);
  if (!aTemporaryDirectory) return NS_ERROR_NOT_AVAILABLE;
  nsAutoCString directory;
  nsAutoCString target;
  nsresult rv = aTemporaryDirectory->GetNativePath(directory);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aTarget->GetNativePath(target);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!Exists(target.get())) return NS_ERROR_FILE_NOT_FOUND;
  const std::string record = MakeRecord(directory.get(), kAsideEnding, nullptr);
  if (record.empty()) return RecordFailure(errno);
  // Where it came from reaches the disk before it leaves that place.
  if (!WriteNewFile(record + kOrigin, target)) {
    const int error = errno;
    RemoveTree(record);
    return RecordFailure(error);
  }
  SyncPath(record);
  SyncPath(directory.get());
  std::string held = record + kHeld;
  int error = ::rename(target.get(), held.c_str()) == 0 ? 0 : errno;
  if (error == EXDEV) {
    // Another file system: the target is held beside itself, where the
    // record says, which is written before the target moves.
    held = HiddenSibling(target.get(), kAsideEnding);
    if (!WriteNewFile(record + kHeldAt, nsDependentCString(held.c_str()))) {
      error = errno;
      RemoveTree(record);
      return RecordFailure(error);
    }
    SyncPath(record);
    error = ::rename(target.get(), held.c_str()) == 0 ? 0 : errno;
  }
  if (error) {
    RemoveTree(record);
    return error == ENOENT ? NS_ERROR_FILE_NOT_FOUND : vemto::NSResultFromErrno(error);
  }
  SyncPath(ParentOf(target.get()));
  SyncPath(record);
  aResult.reset(new SetAside(nsDependentCString(record.c_str())));
  return NS_OK;
}

nsresult SetAside::TakeAway(nsIFile* aTemporaryDirectory, nsIFile* aTarget) {
  NS_ENSURE_ARG_POINTER(aTarget);
  nsAutoCString target;
  nsresult rv = aTarget->GetNativePath(target);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString directory;
  if (aTemporaryDirectory && NS_SUCCEEDED(aTemporaryDirectory->GetNativePath(directory))) {
    // Start-up removes whatever carries this ending: no record is needed.
    const std::string gone = FreePath(directory.get(), "", kGoneEnding);
    const int error = ::rename(target.get(), gone.c_str()) == 0 ? 0 : errno;
    if (!error) {
      SyncPath(ParentOf(target.get()));
      RemoveTree(gone);
      return NS_OK;
    }
    if (error == ENOENT) return NS_ERROR_FILE_NOT_FOUND;
    if (error != EXDEV) return vemto::NSResultFromErrno(error);
  }
  // Beside itself, under a name nobody reaches; the record that has
  // start-up remove it needs a little room on the temporary directory's
  // disk, and without it the removal goes on: the name stays hidden.
  const std::string sibling = HiddenSibling(target.get(), kGoneEnding);
  nsCOMPtr<nsIFile> siblingFile;
  std::unique_ptr<SetAside> record;
  if (NS_SUCCEEDED(NS_NewNativeLocalFile(nsDependentCString(sibling.c_str()), true,
                                         getter_AddRefs(siblingFile)))) {
    record = RecordPartial(aTemporaryDirectory, siblingFile);
  }
  if (::rename(target.get(), sibling.c_str()) != 0) {
    return errno == ENOENT ? NS_ERROR_FILE_NOT_FOUND : vemto::NSResultFromErrno(errno);
  }
  SyncPath(ParentOf(target.get()));
  RemoveTree(sibling);
  return NS_OK;
}

std::unique_ptr<SetAside> SetAside::RecordPartial(nsIFile* aTemporaryDirectory, nsIFile* aPartial) {
  nsAutoCString directory;
  nsAutoCString partial;
  if (!aTemporaryDirectory || !aPartial ||
      NS_FAILED(aTemporaryDirectory->GetNativePath(directory)) ||
      NS_FAILED(aPartial->GetNativePath(partial))) {
    return nullptr;
  }
  const std::string record = MakeRecord(directory.get(), kPartialEnding, &partial);
  if (record.empty()) return nullptr;
  SyncPath(directory.get());
  return std::unique_ptr<SetAside>(new SetAside(nsDependentCString(record.c_str())));
}

SetAside::~SetAside() { Discard(); }

void SetAside::Discard() {
  if (mRecord.IsEmpty()) return;
  const std::string record(mRecord.get());
  mRecord.Truncate();
  if (EndsWith(record, kPartialEnding)) {
    (void)::unlink(record.c_str());
    return;
  }
  // Forgotten first: a crash while the rest goes must not put back half.
  (void)::unlink((record + kOrigin).c_str());
  SyncPath(record);
  RemoveRecord(record);
}

void SetAside::Restore() {
  if (mRecord.IsEmpty()) return;
  const std::string record(mRecord.get());
  mRecord.Truncate();
  RestoreRecord(record);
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
      RestoreRecord(record);
      continue;
    }
    if (EndsWith(record, kGoneEnding)) {
      RemoveTree(record);  // a removal that did not finish
      continue;
    }
    std::string partial;
    // Only a file or directory on its way into or out of place is ever
    // named there.
    if (ReadFile(record, partial) && IsHiddenWorkingPath(partial) && Exists(partial)) {
      RemoveTree(partial);
      SyncPath(ParentOf(partial));
      nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
      LOG4_INFO(logger, "Removed %s: a move into or out of place that did not finish",
                partial.c_str());
    }
    (void)::unlink(record.c_str());
  }
  SyncPath(directoryPath.get());
}

}  // namespace vemto::webserver
