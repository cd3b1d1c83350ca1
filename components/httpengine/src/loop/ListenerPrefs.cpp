/*
 * Reads a listener's preferences into ListenerSettings and decides which settings a connection
 * runs with. ReadChecked does the reading and stops at the first fault. CheckListenerPrefs and
 * GuardsPaths drop the settings it read, CheckOpeningListener stores them, and
 * ReadListenerSettings stores them or falls back on the stored ones. The store is one map for the
 * whole process, keyed by the listener's prefix and used under gRememberedLock. A listener whose
 * settings have not yet passed has no entry, and so nothing to fall back on.
 */
#include "loop/ListenerPrefs.h"

#include <map>
#include <mutex>
#include <vector>

#include "Log4Sequence.h"
#include "files/HeaderText.h"
#include "loop/AuthDomains.h"
#include "nsServiceManagerUtils.h"

namespace vemto::httpengine {

namespace {

constexpr char kMaxRequestSize[] = "vemto.webserver.httpd.max-request-size";
constexpr char kRealm[] = "vemto.webserver.realm";
constexpr char kAuthDomains[] = "vemto.webserver.auth-domains";

// Only a missing preference is a fault. One set to an empty string passes, which is why
// GuardsPaths tests the realm for emptiness itself.
nsresult ReadRequired(nsIPrefBranch* aPrefs, const char* aName, nsACString& aValue,
                      nsACString& aFault) {
  // pref: named by the callers of ReadRequired
  if (ReadStringPref(aPrefs, nsDependentCString(aName), aValue)) return NS_OK;
  aFault.Assign(aName);
  aFault.AppendLiteral(" is not set");
  return NS_ERROR_NOT_INITIALIZED;
}

nsresult ReadMaxRequestSize(nsIPrefBranch* aPrefs, uint32_t* aSize, nsACString& aFault) {
  int32_t size = 0;
  nsresult rv = aPrefs->GetIntPref(kMaxRequestSize, &size);
  if (NS_FAILED(rv)) {
    aFault.Assign(kMaxRequestSize);
    aFault.AppendLiteral(" is not set to a number");
    return rv;
  }
  // Tested before the cast, since uint32_t(-1) would turn into a limit of 4294967295. Zero passes.
  if (size < 0) {
    aFault.Assign(kMaxRequestSize);
    aFault.AppendPrintf(" = %d is below 0", size);
    return NS_ERROR_FAILURE;
  }
  *aSize = uint32_t(size);
  return NS_OK;
}

// The authenticator the contract names (none for an empty contract); on
// failure `aFault` names the preference `aName` and the contract.
nsresult GetAuthenticator(const nsACString& aName, const nsCString& aContract,
                          nsCOMPtr<nsIHttpdAuthenticator>& aAuthenticator, nsACString& aFault) {
  // Cleared first, so that settings used before do not keep their old authenticator when the
  // contract is empty.
  aAuthenticator = nullptr;
  if (aContract.IsEmpty()) return NS_OK;
  nsresult rv = NS_OK;
  aAuthenticator = do_GetService(aContract.get(), &rv);
  if (NS_FAILED(rv)) {
    aFault.Assign(aName);
    aFault.AppendPrintf(" = \"%s\" names no authenticator", aContract.get());
    return rv;
  }
  return NS_OK;
}

// The check itself: the settings of the preferences, or the first fault.
nsresult ReadChecked(nsIPrefBranch* aPrefs, const nsACString& aPrefix, ListenerSettings& aSettings,
                     nsACString& aFault) {
  nsresult rv = ReadRequired(aPrefs, kRealm, aSettings.realm, aFault);
  // Each step is skipped once one has failed, so aFault keeps the first fault.
  if (NS_SUCCEEDED(rv)) rv = ReadRequired(aPrefs, kAuthDomains, aSettings.authDomains, aFault);
  if (NS_SUCCEEDED(rv)) rv = ReadMaxRequestSize(aPrefs, &aSettings.maxRequestSize, aFault);
  if (NS_FAILED(rv)) return rv;
  // For the prefix "a.b" this is "a.b.authenticator". A missing preference is no fault: the
  // contract becomes empty and no authenticator is fetched.
  const nsCString name = aPrefix + ".authenticator"_ns;
  // pref: <listener>.authenticator
  if (!ReadStringPref(aPrefs, name, aSettings.authenticatorContract))
    aSettings.authenticatorContract.Truncate();
  return GetAuthenticator(name, aSettings.authenticatorContract, aSettings.authenticator, aFault);
}

// The last settings that passed, per listener, and the fault last logged
// for settings that did not.
struct Remembered {
  ListenerSettings settings;  // without the authenticator object
  // Empty after each pass, so a fault that comes back after good settings is logged again.
  nsCString faultTold;
};
std::mutex gRememberedLock;
std::map<nsCString, Remembered>& RememberedSettings() {
  // Never deleted, so threads still running while static objects are destroyed can go on using the
  // map.
  static auto* remembered = new std::map<nsCString, Remembered>();
  return *remembered;
}

// Under gRememberedLock: `aSettings` passed the check for `aListener`.
void Remember(const nsCString& aListener, const ListenerSettings& aSettings) {
  Remembered& entry = RememberedSettings()[aListener];
  // Copied field by field to leave the authenticator out: the map is never freed and would hold
  // its reference. A new field of ListenerSettings must be added here, or the fallback gives its
  // default.
  entry.settings.realm = aSettings.realm;
  entry.settings.maxRequestSize = aSettings.maxRequestSize;
  entry.settings.authDomains = aSettings.authDomains;
  entry.settings.authenticatorContract = aSettings.authenticatorContract;
  entry.faultTold.Truncate();
}

}  // namespace

bool ReadStringPref(nsIPrefBranch* aPrefs, const nsACString& aName, nsACString& aValue) {
  char* value = nullptr;
  // pref: named by the callers of ReadStringPref
  if (NS_FAILED(aPrefs->GetCharPref(PromiseFlatCString(aName).get(), &value)) || !value)
    return false;
  // The string from GetCharPref belongs to the caller, so it is copied and then freed. On failure
  // aValue keeps what it held.
  aValue.Assign(value);
  free(value);
  return true;
}

uint32_t ReadCountPref(nsIPrefBranch* aPrefs, const nsACString& aName) {
  int32_t value = 0;
  // pref: named by the callers of ReadCountPref
  if (NS_FAILED(aPrefs->GetIntPref(PromiseFlatCString(aName).get(), &value)) || value < 0) return 0;
  return uint32_t(value);
}

uint32_t ReadMaxThreads(nsIPrefBranch* aPrefs) {
  constexpr uint32_t kDefaultMaxThreads = 32;
  const uint32_t maxThreads = ReadCountPref(aPrefs, "vemto.webserver.max-threads"_ns);
  // Missing, negative and 0 all arrive here as 0 and give 32, while 8 stays 8.
  return maxThreads ? maxThreads : kDefaultMaxThreads;
}

nsresult CheckListenerPrefs(nsIPrefBranch* aPrefs, const nsACString& aPrefix, nsACString& aFault) {
  ListenerSettings settings;
  return ReadChecked(aPrefs, aPrefix, settings, aFault);
}

bool GuardsPaths(nsIPrefBranch* aPrefs, const nsACString& aPrefix, nsIPrefBranch* aCurrent) {
  ListenerSettings settings;
  nsAutoCString fault, currentDomains;
  // The order matters: the settings are complete only once ReadChecked has passed. Preferences no
  // connection could work with count as guarding nothing, and so do current domains that cannot be
  // read.
  if (NS_FAILED(ReadChecked(aPrefs, aPrefix, settings, fault)) || !settings.authenticator ||
      settings.realm.IsEmpty() ||
      !ReadStringPref(aCurrent, nsDependentCString(kAuthDomains), currentDomains))
    return false;
  const std::vector<nsCString> domains = SplitAuthDomains(View(settings.authDomains));
  // A domain is the path it names and everything below it: covering the
  // domain's own path as a request path covers what lies below it too.
  for (const nsCString& path : SplitAuthDomains(View(currentDomains)))
    if (!MatchAuthDomain(domains, View(path))) return false;
  return true;
}

nsresult CheckOpeningListener(nsIPrefBranch* aPrefs, const nsACString& aPrefix,
                              nsACString& aFault) {
  ListenerSettings settings;
  const nsresult rv = ReadChecked(aPrefs, aPrefix, settings, aFault);
  if (NS_FAILED(rv)) return rv;
  // Taken only after the check, which may have to create the authenticator service and should not
  // hold up other connections meanwhile.
  const std::lock_guard<std::mutex> guard(gRememberedLock);
  Remember(nsCString(aPrefix), settings);
  return NS_OK;
}

nsresult ReadListenerSettings(nsIPrefBranch* aPrefs, const nsACString& aPrefix,
                              ListenerSettings& aSettings) {
  nsAutoCString fault;
  const nsresult rv = ReadChecked(aPrefs, aPrefix, aSettings, fault);
  const nsCString listener(aPrefix);
  std::unique_lock<std::mutex> guard(gRememberedLock);
  auto& remembered = RememberedSettings();
  if (NS_SUCCEEDED(rv)) {
    Remember(listener, aSettings);
    return NS_OK;
  }
  const auto found = remembered.find(listener);
  // Nothing has passed for this listener yet, so the caller gets the check's own error and
  // aSettings may be half filled.
  if (found == remembered.end()) return rv;
  // Compared with the last fault logged: the faults A, A, B, A in a row are logged as A, B, A. The
  // new text is stored under the lock, so of several connections meeting the same fault one logs
  // it.
  const bool tell = !found->second.faultTold.Equals(fault);
  found->second.faultTold = fault;
  // Replaces whatever the failed check had read, so old and new values never mix. The stored copy
  // has no authenticator; it is fetched again below.
  aSettings = found->second.settings;
  // From here on the entry must not be touched; logging and the service lookup work on local
  // copies.
  guard.unlock();
  if (tell) {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("httpd");
    LOG4_ERROR(logger, "%s: the listener %s keeps the settings it had", fault.get(),
               listener.get());
  }
  nsAutoCString ignored;
  return GetAuthenticator(aPrefix + ".authenticator"_ns, aSettings.authenticatorContract,
                          aSettings.authenticator, ignored);
}

}  // namespace vemto::httpengine
