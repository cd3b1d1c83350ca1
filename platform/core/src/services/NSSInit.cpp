#include "vemto/NSSInit.h"

#include <mutex>

#include <nss.h>
#include <pk11pub.h>
#include <secmodt.h>

#include "nsError.h"

namespace vemto::core {

namespace {

std::mutex sLock;
std::string sProfileDir;  // guarded by sLock; set while our database is open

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

}  // namespace

nsresult InitNSS(const std::string& profileDir) {
  if (profileDir.empty()) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(sLock);
  if (NSS_IsInitialized()) {
    if (sProfileDir == profileDir) return NS_OK;
    // Another folder of ours, or NSS without a database opened by a hashing
    // service: either way somebody may hold NSS objects, and shutting NSS
    // down under them would leave them dangling.
    return NS_ERROR_ALREADY_INITIALIZED;
  }
  const std::string config = "sql:" + profileDir;
  // No flags: read-write certificate and key databases, the module database
  // and the internal slot, as the certificate service needs them.
  if (NSS_Initialize(config.c_str(), "", "", SECMOD_DB, 0) != SECSuccess)
    return NS_ERROR_NOT_INITIALIZED;
  nsresult rv = SetEmptyPasswordIfFresh();
  if (NS_FAILED(rv)) {
    NSS_Shutdown();
    return rv;
  }
  sProfileDir = profileDir;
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
  if (!NSS_IsInitialized()) return NS_OK;
  return NSS_Shutdown() == SECSuccess ? NS_OK : NS_ERROR_FAILURE;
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
