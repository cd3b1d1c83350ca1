#include "vemto/NSSInit.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secmodt.h>

#include "nsError.h"

namespace vemto::core {

namespace {

std::mutex sLock;
std::string sProfileDir;  // guarded by sLock; set while our database is open
// The session's own folder when the profile's database could not be opened;
// removed with its files when NSS shuts down. Guarded by sLock.
std::string sSessionDir;

// A fresh database has no password yet, and a token without one cannot hold
// private keys. The empty password keeps the device free of prompts.
nsresult SetEmptyPasswordIfFresh() {
  PK11SlotInfo* slot = PK11_GetInternalKeySlot();
  if (!slot) return NS_ERROR_FAILURE;
  SECStatus status = SECSuccess;
  if (PK11_NeedUserInit(slot)) status = PK11_InitPin(slot, nullptr, "");
  PK11_FreeSlot(slot);
  return status == SECSuccess ? NS_OK : NS_ERROR_FAILURE;
}

// Why NSS failed last, as its error's name (for a log line).
std::string LastNSSError() {
  const char* name = PR_ErrorToName(PR_GetError());
  return name ? name : "error " + std::to_string(PR_GetError());
}

// The files of a database NSS makes in a folder; the first two are the
// certificates and their keys.
constexpr const char* kDatabaseFiles[] = {"cert9.db", "key4.db", "pkcs11.txt"};

// Whether anything at all stands at `path` (a link counts, wherever it
// leads): only a file that was not there before NSS ran may be removed.
bool SomethingAt(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// NSS reads its files with stdio and sqlite, and neither copes with what is
// not a regular file: a folder or a device whose reads fail spins the start
// in fgets for good. Each file there is opened as NSS will open it (a link
// is followed: a database may live on another partition) and must be a
// regular file whose first byte can be read. Empty when it is, with its
// size in `size`; otherwise why not, naming the file.
std::string WhyUnreadable(const std::string& path, off_t* size) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return path + " is a link to nothing";
    if (errno == ELOOP) return path + " is a loop of links";
    return path + " cannot be opened: " + std::strerror(errno);
  }
  std::string why;
  struct stat st {};
  char byte;
  if (fstat(fd, &st) != 0)
    why = path + " cannot be examined: " + std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    why = path + " is a directory";
  else if (!S_ISREG(st.st_mode))
    why = path + " is not a regular file";
  else if (pread(fd, &byte, 1, 0) < 0)
    why = path + " cannot be read: " + std::strerror(errno);
  else
    *size = st.st_size;
  close(fd);
  return why;
}

// Opens the read-write database in `dir`; on failure NSS is down again, the
// files it made on the way are gone (one it could not open beside a fresh
// other would not belong together), and `why` says what NSS reported.
// Nothing that stood there before is ever removed.
nsresult OpenDatabaseLocked(const std::string& dir, std::string* why) {
  bool existed[std::size(kDatabaseFiles)];
  off_t sizes[std::size(kDatabaseFiles)] = {};
  for (size_t i = 0; i < std::size(kDatabaseFiles); ++i) {
    const std::string path = dir + "/" + kDatabaseFiles[i];
    existed[i] = SomethingAt(path);
    if (!existed[i]) continue;
    std::string unreadable = WhyUnreadable(path, &sizes[i]);
    if (!unreadable.empty()) {
      if (why) *why = std::move(unreadable);
      return NS_ERROR_FILE_ACCESS_DENIED;
    }
  }
  // An empty or missing file is a new database to NSS, which would make or
  // fill it beside the other one's data: keys without their certificates
  // (or the reverse), and an external certificate taken for gone.
  for (size_t i = 0; i < 2; ++i) {
    if (sizes[i] == 0 && sizes[1 - i] > 0) {
      if (why)
        *why = dir + "/" + kDatabaseFiles[i] + (existed[i] ? " is empty" : " is missing") +
               " beside " + kDatabaseFiles[1 - i] + ", which holds data";
      return NS_ERROR_FILE_ACCESS_DENIED;
    }
  }
  const std::string config = "sql:" + dir;
  // No flags: read-write certificate and key databases, the module database
  // and the internal slot, as the certificate service needs them.
  if (NSS_Initialize(config.c_str(), "", "", SECMOD_DB, 0) != SECSuccess) {
    if (why) *why = LastNSSError();
    for (size_t i = 0; i < std::size(kDatabaseFiles); ++i)
      if (!existed[i]) unlink((dir + "/" + kDatabaseFiles[i]).c_str());
    return NS_ERROR_NOT_INITIALIZED;
  }
  nsresult rv = SetEmptyPasswordIfFresh();
  if (NS_FAILED(rv)) {
    if (why) *why = "no empty password on a fresh database (" + LastNSSError() + ")";
    NSS_Shutdown();
  }
  return rv;
}

// Memory-backed when the system has such a folder: nothing of the session
// reaches a disk, which may be the full or read-only one the profile is on.
std::string SessionParent() {
  if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

constexpr char kSessionPrefix[] = "vemto-nss-";

// Removes a session's folder with the files NSS made in it.
void RemoveSessionFolder(const std::string& folder) {
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
}

void RemoveSessionDirLocked() {
  if (sSessionDir.empty()) return;
  RemoveSessionFolder(sSessionDir);
  sSessionDir.clear();
}

// A session folder is "vemto-nss-<pid>-XXXXXX": a run that ended without its
// orderly shutdown (killed, crashed) left its own behind, and a later start
// removes those whose process is gone. A folder of another user, a link, or
// one whose process still runs (or another process now has its number) stays.
void RemoveSessionFoldersOfEndedRuns(const std::string& parent) {
  DIR* dir = opendir(parent.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, kSessionPrefix, sizeof kSessionPrefix - 1) != 0) continue;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(name + sizeof kSessionPrefix - 1, &end, 10);
    if (errno != 0 || pid <= 0 || *end != '-' || pid == long(getpid())) continue;
    if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    const std::string folder = parent + "/" + name;
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    RemoveSessionFolder(folder);
  }
  closedir(dir);
}

}  // namespace

nsresult InitNSS(const std::string& profileDir, std::string* why) {
  if (profileDir.empty()) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(sLock);
  if (NSS_IsInitialized()) {
    if (sProfileDir == profileDir) return NS_OK;
    // Another folder of ours, or NSS without a database opened by a hashing
    // service: either way somebody may hold NSS objects, and shutting NSS
    // down under them would leave them dangling.
    return NS_ERROR_ALREADY_INITIALIZED;
  }
  nsresult rv = OpenDatabaseLocked(profileDir, why);
  if (NS_SUCCEEDED(rv)) sProfileDir = profileDir;
  return rv;
}

nsresult InitNSSForSession(std::string* where, std::string* why) {
  std::lock_guard<std::mutex> guard(sLock);
  if (NSS_IsInitialized()) return NS_ERROR_ALREADY_INITIALIZED;
  const std::string parent = SessionParent();
  RemoveSessionFoldersOfEndedRuns(parent);
  std::string pattern = parent + "/" + kSessionPrefix + std::to_string(long(getpid())) + "-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    if (why) *why = "no folder for it in " + parent;
    return NS_ERROR_FAILURE;
  }
  sSessionDir = pattern;
  nsresult rv = OpenDatabaseLocked(sSessionDir, why);
  if (NS_FAILED(rv)) {
    RemoveSessionDirLocked();
    return rv;
  }
  // Its own folder, so that NSSProfileDir names where the keys are.
  sProfileDir = sSessionDir;
  if (where) *where = sSessionDir;
  return NS_OK;
}

bool NSSOnSessionDatabase() {
  std::lock_guard<std::mutex> guard(sLock);
  return !sSessionDir.empty() && sProfileDir == sSessionDir;
}

std::string NSSProfileDir() {
  std::lock_guard<std::mutex> guard(sLock);
  return sProfileDir;
}

nsresult ShutdownNSS() {
  std::lock_guard<std::mutex> guard(sLock);
  if (sProfileDir.empty()) return NS_OK;
  sProfileDir.clear();
  nsresult rv = NS_OK;
  if (NSS_IsInitialized()) rv = NSS_Shutdown() == SECSuccess ? NS_OK : NS_ERROR_FAILURE;
  // Also when NSS was busy: the session's keys are of no use to a later run.
  RemoveSessionDirLocked();
  return rv;
}

nsresult EnsureNSSInitialized() {
  if (NSS_IsInitialized()) return NS_OK;
  // A mutex rather than call_once: if the host initialises NSS between two
  // calls, the later ones must see that instead of a remembered failure.
  static std::mutex initLock;
  std::lock_guard<std::mutex> guard(initLock);
  if (NSS_IsInitialized()) return NS_OK;
  return NSS_NoDB_Init(nullptr) == SECSuccess ? NS_OK : NS_ERROR_NOT_INITIALIZED;
}

}  // namespace vemto::core
