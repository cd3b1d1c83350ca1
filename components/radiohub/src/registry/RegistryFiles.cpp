/*
 * Checks identifiers before they become directory names, flushes entries to storage, and makes,
 * walks and removes directories. A volatile tree is descended in two ways: WalkVolatileTree goes
 * by path and makes missing levels, while RemoveTransferEntry goes from descriptor to descriptor
 * and makes nothing. Both rely on IsRefusedLevel to turn down links and other users' directories
 * below the base. The tree code reports failed system calls through LastErrno, which has to run
 * before another call can change errno. The only state kept between calls is the recorder that
 * SyncFile tells about its flushes.
 */
#include "registry/RegistryFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "Log4Sequence.h"
#include "registry/DevicePaths.h"
#include "vemto/HostEnvironment.h"
#include "vemto/NSPRErrors.h"
#include "vemto/TreeRemoval.h"

namespace vemto::radiohub {

namespace {

// Atomic, so that a test may set or clear it while another thread is flushing.
std::atomic<testing::SyncRecorder> gSyncRecorder{nullptr};

nsresult LastErrno() {
  switch (errno) {
    case EACCES:
    case EPERM:
      return NS_ERROR_FILE_ACCESS_DENIED;
    case ENOTDIR:
      return NS_ERROR_FILE_NOT_DIRECTORY;
    case ENOENT:
      return NS_ERROR_FILE_NOT_FOUND;
    default:
      return NS_ERROR_FAILURE;
  }
}

// A level of a volatile tree that leads where another user chose: a link,
// or a directory of another user. Logged when refused.
bool IsRefusedLevel(const std::string& aPath, const struct stat& aInfo) {
  // `aInfo` must come from a call that does not follow links, or a link would show up as its
  // target. A plain file passes here whoever owns it; the callers deal with it as no directory.
  if (!S_ISLNK(aInfo.st_mode) && !(S_ISDIR(aInfo.st_mode) && aInfo.st_uid != geteuid()))
    return false;
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("radioHub");
  LOG4_ERROR(logger, "Refusing volatile directory %s: a link or another user's directory",
             aPath.c_str());
  return true;
}

// One level of a volatile tree: made when missing, else it must be a real
// directory of this user.
nsresult CheckOrMakeLevel(const std::string& aPath, bool aSetMode) {
  struct stat info {};
  if (lstat(aPath.c_str(), &info) != 0) {
    if (errno != ENOENT) return LastErrno();
    // EEXIST means that someone made the entry after the first look. Either way the second lstat
    // fetches what is there now, and the checks below judge that instead of trusting the mkdir.
    if (mkdir(aPath.c_str(), kDirectoryMode) != 0 && errno != EEXIST) return LastErrno();
    if (lstat(aPath.c_str(), &info) != 0) return LastErrno();
  }
  if (IsRefusedLevel(aPath, info)) return NS_ERROR_FILE_ACCESS_DENIED;
  if (!S_ISDIR(info.st_mode)) return NS_ERROR_FILE_NOT_DIRECTORY;
  // The mask takes in the set-id and sticky bits too, so 01700 is reset to 0700 just as 0755 is.
  if (aSetMode && (info.st_mode & 07777) != kDirectoryMode &&
      chmod(aPath.c_str(), kDirectoryMode) != 0)
    return LastErrno();
  return NS_OK;
}

// Makes a missing base directory with its ancestors.
nsresult MakeBase(const std::string& aBase) {
  struct stat info {};
  // Unlike the levels below it, the base may be a link to a directory, since stat follows links.
  if (stat(aBase.c_str(), &info) == 0)
    return S_ISDIR(info.st_mode) ? NS_OK : NS_ERROR_FILE_NOT_DIRECTORY;
  // Starting at 1 skips the leading slash: "/a/b" makes "/a" and then, when no slash is left, the
  // whole "/a/b". Ancestors already there answer EEXIST, which is fine.
  for (size_t slash = aBase.find('/', 1);; slash = aBase.find('/', slash + 1)) {
    const std::string prefix = aBase.substr(0, slash);
    if (!prefix.empty() && mkdir(prefix.c_str(), kDirectoryMode) != 0 && errno != EEXIST)
      return LastErrno();
    if (slash == std::string::npos) break;
  }
  return NS_OK;
}

// Opens the level `aName` of the open folder `aFolder` (its path
// `aPath`) as CheckOrMakeLevel accepts it, by descriptor and without making
// it: the folder's descriptor, or -1 with the answer in `aRv`
// (NS_ERROR_FILE_NOT_FOUND where nothing, or no folder, is there).
int OpenLevel(int aFolder, const std::string& aName, const std::string& aPath, nsresult* aRv) {
  const int level = openat(aFolder, aName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (level < 0) {
    // Kept because the look at the entry and the logging below may overwrite errno, which
    // LastErrno still needs.
    const int error = errno;
    // The failed open alone does not tell a link from a plain file, so the entry itself is
    // examined to give a link, or another user's directory, its own answer.
    if (fstatat(aFolder, aName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        IsRefusedLevel(aPath, info)) {
      *aRv = NS_ERROR_FILE_ACCESS_DENIED;
      return -1;
    }
    errno = error;
    *aRv = error == ENOTDIR ? NS_ERROR_FILE_NOT_FOUND : LastErrno();
    return -1;
  }
  // The opened directory is examined, not its name, so the check holds for the very folder the
  // next calls work in, even if the name is changed meanwhile.
  if (fstat(level, &info) != 0 || IsRefusedLevel(aPath, info)) {
    *aRv = NS_ERROR_FILE_ACCESS_DENIED;
    close(level);
    return -1;
  }
  return level;
}

}  // namespace

nsresult CanonicalHex(nsACString& aText, uint32_t aLength) {
  if (aText.Length() != aLength) return NS_ERROR_INVALID_ARG;
  for (uint32_t i = 0; i < aLength; ++i) {
    const char c = aText.CharAt(i);
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // As nothing but hexadecimal digits gets through, neither a slash nor ".." can end up in a
    // path built from the text.
    if (!hex) return NS_ERROR_INVALID_ARG;
  }
  ToUpperCase(aText);
  return NS_OK;
}

nsresult CanonicalMac(nsACString& aMac) { return CanonicalHex(aMac, 12); }

nsresult CanonicalPsn(nsACString& aPsn) { return CanonicalHex(aPsn, 8); }

nsresult CanonicalDeviceId(uint32_t aRole, nsACString& aId, nsACString& aRoot) {
  // `aRoot` is filled in before the identifier is checked, so it is set even when the identifier
  // is refused; an unknown role leaves it alone.
  switch (aRole) {
    case 0:
      aRoot.AssignLiteral(kBroadcasterRoot);
      return CanonicalMac(aId);
    case 1:
      aRoot.AssignLiteral(kTavrinRoot);
      return CanonicalPsn(aId);
    default:
      return NS_ERROR_INVALID_ARG;
  }
}

nsresult SyncNativePath(const char* aPath) {
  // Opened without waiting: a FIFO put in the place of one of the hub's
  // folders or files fails the flush instead of holding the hub.
  const int fd = open(aPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return NSResultFromErrno(errno);
  // The error is converted before close, which may set errno anew.
  const nsresult rv = fsync(fd) == 0 ? NS_OK : NSResultFromErrno(errno);
  close(fd);
  return rv;
}

nsresult SyncFile(nsIFile* aFile) {
  NS_ENSURE_ARG_POINTER(aFile);
  nsAutoCString path;
  nsresult rv = aFile->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  // Loaded once into a local, so clearing the recorder in between cannot lead to a null call. It
  // is told before the flush, hence also of flushes that then fail.
  if (testing::SyncRecorder recorder = gSyncRecorder.load()) recorder(path.get());
  return SyncNativePath(path.get());
}

void testing::SetSyncRecorder(SyncRecorder aRecorder) { gSyncRecorder = aRecorder; }

nsresult MakeDirectory(nsIFile* aFile, bool* aMade) {
  if (aMade) *aMade = false;
  bool exists = false;
  nsresult rv = aFile->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (exists) {
    bool directory = false;
    rv = aFile->IsDirectory(&directory);
    NS_ENSURE_SUCCESS(rv, rv);
    // A directory already there is accepted with whatever mode it has; kDirectoryMode applies only
    // to one made here.
    return directory ? NS_OK : NS_ERROR_FILE_NOT_DIRECTORY;
  }
  rv = aFile->Create(nsIFile::DIRECTORY_TYPE, kDirectoryMode);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aMade) *aMade = true;
  return NS_OK;
}

nsresult WalkVolatileTree(const std::string& aBase, const std::vector<std::string>& aLevels,
                          bool aPrivateFirst, std::string* aPath) {
  nsresult rv = MakeBase(aBase);
  NS_ENSURE_SUCCESS(rv, rv);
  std::string path = aBase;
  for (size_t i = 0; i < aLevels.size(); ++i) {
    path += "/" + aLevels[i];
    rv = CheckOrMakeLevel(path, aPrivateFirst && i == 0);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Written only when every level was accepted; with no levels it is the base itself.
  if (aPath) *aPath = path;
  return NS_OK;
}

nsresult WalkTransferTree(const std::vector<std::string>& aLevelsBelowFileTransfer,
                          std::string* aPath) {
  std::vector<std::string> levels = {"tavrin", "file_transfer"};
  levels.insert(levels.end(), aLevelsBelowFileTransfer.begin(), aLevelsBelowFileTransfer.end());
  // The private first level is "tavrin": its mode 0700 keeps other users out of everything below
  // it.
  return WalkVolatileTree(DevicePath("/tmp"), levels, true, aPath);
}

nsresult RemoveTransferEntry(const std::vector<std::string>& aLevelsBelowFileTransfer,
                             const std::string& aName, bool aRecursive, bool* aFound) {
  if (aFound) *aFound = false;
  std::vector<std::string> levels = {"tavrin", "file_transfer"};
  levels.insert(levels.end(), aLevelsBelowFileTransfer.begin(), aLevelsBelowFileTransfer.end());
  std::string path = DevicePath("/tmp");
  int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Without a base there is nothing to remove, which counts as success with `aFound` false.
  if (folder < 0) return errno == ENOENT || errno == ENOTDIR ? NS_OK : LastErrno();
  nsresult rv = NS_OK;
  for (const std::string& level : levels) {
    path += "/" + level;
    // `path` serves only the log message; the level is opened relative to its parent. The parent
    // is closed before the result is looked at, so no return leaks a descriptor.
    const int next = OpenLevel(folder, level, path, &rv);
    close(folder);
    if (next < 0) return rv == NS_ERROR_FILE_NOT_FOUND ? NS_OK : rv;
    folder = next;
  }
  struct stat info {};
  // The entry is not followed, so a dangling link counts as found and is removed itself.
  if (fstatat(folder, aName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (aFound) *aFound = true;
    // Without `aRecursive`, unlinkat gets no AT_REMOVEDIR flag and therefore fails on a directory,
    // even an empty one.
    if (aRecursive)
      rv = vemto::RemoveEntryAt(folder, aName.c_str());
    else if (unlinkat(folder, aName.c_str(), 0) != 0)
      rv = LastErrno();
  } else if (errno != ENOENT) {
    rv = LastErrno();
  }
  close(folder);
  return rv;
}

}  // namespace vemto::radiohub
