#include "vemto/RandomIdentifier.h"

#include <atomic>
#include <mutex>

#include <nss.h>
#include <pk11pub.h>
#include <plbase64.h>
#include <prmem.h>

#include "nsError.h"
#include "nsString.h"
#include "vemto/TestSeam.h"

namespace vemto {

namespace {

constexpr size_t kRandomBytes = 32;

std::atomic<bool> sFailForTest{false};

// The host initialises NSS on the profile's database; unit tests and tools
// that never start a host still need the generator, which works without one.
bool EnsureNss() {
  if (NSS_IsInitialized()) return true;
  // A mutex rather than call_once: if the host initialises NSS later, the
  // next call must see that instead of a remembered outcome.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  return NSS_IsInitialized() || NSS_NoDB_Init(nullptr) == SECSuccess;
}

}  // namespace

nsresult AppendRandomIdentifier(nsACString& aText) {
  if (sFailForTest.load() || !EnsureNss()) return NS_ERROR_FAILURE;
  unsigned char random[kRandomBytes];
  if (PK11_GenerateRandom(random, sizeof random) != SECSuccess) return NS_ERROR_FAILURE;

  char* encoded = PL_Base64Encode(reinterpret_cast<const char*>(random), sizeof random, nullptr);
  if (!encoded) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoCString identifier;
  for (const char* c = encoded; *c && *c != '='; ++c)
    identifier.Append(*c == '+' || *c == '/' ? 'a' : *c);
  PR_Free(encoded);
  aText.Append(identifier);
  return NS_OK;
}

// The seam of vemto/RandomIdentifierTesting.h.
VEMTO_TEST_SEAM void SetRandomIdentifierFailing(bool fail) { sFailForTest.store(fail); }

}  // namespace vemto
