#include "CryptoHashNssInit.h"

#include <mutex>

#include <nss.h>

#include "nsError.h"

namespace vemto::crypto {

nsresult EnsureNssInitialized() {
  if (NSS_IsInitialized()) return NS_OK;
  // A mutex rather than call_once: if the host initialises NSS between two
  // calls, the later ones must see that instead of a remembered failure.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  if (NSS_IsInitialized()) return NS_OK;
  return NSS_NoDB_Init(nullptr) == SECSuccess ? NS_OK : NS_ERROR_NOT_INITIALIZED;
}

}  // namespace vemto::crypto
