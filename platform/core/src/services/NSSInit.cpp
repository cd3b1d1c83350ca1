#include "vemto/NSSInit.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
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

// The files of a database NSS makes in a folder.
constexpr const char* kDatabaseFiles[] = {"cert9.db", "key4.db", "pkcs11.txt"};

// Opens the read-write database in `dir`; on failure NSS is down again, the
// files it made on the way are gone (one it could not open beside a fresh
// other would not belong together), and `why` says what NSS reported.
nsresult OpenDatabaseLocked(const std::string& dir, std::string* why) {
  bool existed[std::size(kDatabaseFiles)];
  for (size_t i = 0; i < std::size(kDatabaseFiles); ++i)
    existed[i] = access((dir + "/" + kDatabaseFiles[i]).c_str(), F_OK) == 0;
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

void RemoveSessionDirLocked() {
  if (sSessionDir.empty()) return;
  if (DIR* dir = opendir(sSessionDir.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((sSessionDir + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(sSessionDir.c_str());
  sSessionDir.clear();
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
  std::string pattern = SessionParent() + "/vemto-nss-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    if (why) *why = "no folder for it in " + SessionParent();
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
