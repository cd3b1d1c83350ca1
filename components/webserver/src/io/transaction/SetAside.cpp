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

namespace vemto::webserver {

namespace {

constexpr char kAsideEnding[] = ".aside";
constexpr char kPartialEnding[] = ".partial";
constexpr char kOrigin[] = "/origin";
constexpr char kHeld[] = "/held";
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

// Writes `aText` as the new file `aPath`, durably.
bool WriteNewFile(const std::string& aPath, const nsACString& aText) {
  const int fd = ::open(aPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* data = aText.BeginReading();
  size_t left = aText.Length();
  bool ok = true;
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      data += n;
      left -= size_t(n);
    }
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  return ok;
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

// A new record's path ("<process>-<counter><ending>" in the directory),
// made as a directory, or as a file holding `aContent` when given; empty
// when none could be made.
std::string MakeRecord(const std::string& aDirectory, const char* aEnding,
                       const nsACString* aContent) {
  static std::atomic<uint64_t> counter{0};
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    const std::string path =
        aDirectory + "/" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + aEnding;
    if (aContent ? WriteNewFile(path, *aContent) : ::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) break;
  }
  return std::string();
}

void Warn(const char* aWhat, const std::string& aPath) {
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
  LOG4_WARN(logger, "%s %s (errno %d)", aWhat, aPath.c_str(), errno);
}

// Puts a record's held file or directory back at its origin when nothing
// took that place; then the record goes.
void RestoreRecord(const std::string& aRecord) {
  std::string origin;
  const std::string held = aRecord + kHeld;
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
  RemoveTree(aRecord);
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
  const std::string record = MakeRecord(directory.get(), kAsideEnding, nullptr);
  if (record.empty()) return NS_ERROR_NOT_AVAILABLE;
  // Where it came from reaches the disk before it leaves that place.
  if (!WriteNewFile(record + kOrigin, target)) {
    RemoveTree(record);
    return NS_ERROR_NOT_AVAILABLE;
  }
  SyncPath(record);
  SyncPath(directory.get());
  if (::rename(target.get(), (record + kHeld).c_str()) != 0) {
    const int error = errno;
    RemoveTree(record);
    if (error == ENOENT) return NS_ERROR_FILE_NOT_FOUND;
    return NS_ERROR_NOT_AVAILABLE;
  }
  SyncPath(ParentOf(target.get()));
  SyncPath(record);
  aResult.reset(new SetAside(nsDependentCString(record.c_str())));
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
  RemoveTree(record);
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
    if (EndsWith(name, kAsideEnding) || EndsWith(name, kPartialEnding)) {
      records.push_back(std::string(directoryPath.get()) + "/" + name);
    }
  }
  ::closedir(directory);
  const std::string partialSuffix(nsWebserverFileIOEntry::kPartialSuffix);
  for (const std::string& record : records) {
    if (EndsWith(record, kAsideEnding)) {
      RestoreRecord(record);
      continue;
    }
    std::string partial;
    // Only a file half-way into place is ever named there.
    if (ReadFile(record, partial) && EndsWith(partial, partialSuffix) && partial[0] == '/') {
      if (::unlink(partial.c_str()) == 0) {
        SyncPath(ParentOf(partial));
        nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
        LOG4_INFO(logger, "Removed %s: a move into place that did not finish", partial.c_str());
      }
    }
    (void)::unlink(record.c_str());
  }
  SyncPath(directoryPath.get());
}

}  // namespace vemto::webserver
