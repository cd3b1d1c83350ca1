#include "module/StartWarnings.h"

#include <string>
#include <string_view>
#include <vector>

#include "Log4Sequence.h"
#include "identity/nsWebserverCrypto.h"
#include "module/RemoteChangeRule.h"
#include "module/nsWebserverAdminAccess.h"
#include "nsCOMPtr.h"
#include "nsIPasswordCipher.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/StartFailure.h"

namespace vemto::webserver {

namespace {

constexpr nsCID kPasswordCipherCID = NS_PASSWORDCIPHER_CID;
constexpr char kUserNamePref[] = "vemto.webserver.username";
constexpr char kPasswordPref[] = "vemto.webserver.password";
constexpr char kPasswordCryptedPref[] = "vemto.webserver.password-crypted";
constexpr char kRealmPref[] = "vemto.webserver.realm";

// What the value does, for the preferences an administrator meets most.
struct Effect {
  std::string_view name;
  std::string_view does;
};
constexpr Effect kEffects[] = {
    {"vemto.webserver.autostart", "the server does not start: no listener opens"},
    {"vemto.webserver.session-timeout",
     "a Digest login's session may end before its second request: Digest logins fail"},
    {"vemto.webserver.httpd.max-request-size",
     "requests above it are refused (413), the remote settings' calls among them"},
    {"vemto.webserver.realm",
     "clients may not carry the realm the challenges name: logins may fail"},
};

std::string_view EffectOf(std::string_view aName) {
  for (const Effect& effect : kEffects)
    if (effect.name == aName) return effect.does;
  return "the remote settings would refuse it: it may keep the administrator out";
}

// A crypted password that does not decipher for the user name: no password
// is taken, and nobody logs in.
bool CryptedPasswordFails(nsIPrefBranch* aPrefs) {
  bool crypted = false;
  if (NS_FAILED(aPrefs->GetBoolPref(kPasswordCryptedPref, &crypted)) || !crypted) return false;
  nsAutoCString user, password, deciphered;
  if (NS_FAILED(ReadStringPref(aPrefs, kUserNamePref, user)) ||
      NS_FAILED(ReadStringPref(aPrefs, kPasswordPref, password)))
    return false;
  nsCOMPtr<nsIPasswordCipher> cipher = do_GetService(kPasswordCipherCID);
  const bool fails = !cipher || NS_FAILED(cipher->DecipherPassword(password, user, deciphered));
  Wipe(password);
  Wipe(deciphered);
  return fails;
}

// The settings the server cannot run without and has no value of its own
// for: the switch that starts it, the worker pool's bound, and what every
// listener reads before it opens.
constexpr const char* kNeeded[] = {
    "vemto.webserver.autostart",
    "vemto.webserver.max-threads",
    kRealmPref,
    "vemto.webserver.auth-domains",
    "vemto.webserver.httpd.max-request-size",
};

bool Given(nsIPrefBranch* aPrefs, const char* aName) {
  int32_t type = nsIPrefBranch::PREF_INVALID;
  // pref: named by the callers of Given
  return NS_SUCCEEDED(aPrefs->GetPrefType(aName, &type)) && type != nsIPrefBranch::PREF_INVALID;
}

// A listener opens only with its switch and its port, and the server has a
// value of its own for neither (a missing switch is off, a missing port is
// none): while some listener is given both, the administrator's choice
// holds; with none, the server would be up with no way in. The values of
// every listener then, ", "-separated; empty otherwise.
std::string MissingListenerValues(nsIPrefBranch* aPrefs) {
  std::string missing;
  for (const CheckedListener& listener : CheckedListeners()) {
    std::string unset;
    for (const nsCString& name : {listener.name + ".enabled"_ns, listener.name + ".port"_ns}) {
      // pref: <listener>.enabled, <listener>.port
      if (!Given(aPrefs, name.get()))
        unset += (unset.empty() ? "" : ", ") + std::string(name.get());
    }
    if (unset.empty()) return std::string();
    missing += (missing.empty() ? "" : ", ") + unset;
  }
  return missing;
}

}  // namespace

bool EndStartWithoutNeededValues(nsIPrefBranch* aPrefs) {
  const std::vector<std::string> unread = vemto::DefaultsFilesNotReadWhole();
  if (!aPrefs || unread.empty()) return false;
  std::string missing;
  for (const char* name : kNeeded) {
    // pref: vemto.webserver.autostart, vemto.webserver.max-threads, vemto.webserver.realm,
    // vemto.webserver.auth-domains, vemto.webserver.httpd.max-request-size
    if (!Given(aPrefs, name)) missing += (missing.empty() ? "" : ", ") + std::string(name);
  }
  const std::string listeners = MissingListenerValues(aPrefs);
  if (!listeners.empty()) missing += (missing.empty() ? "" : ", ") + listeners;
  if (missing.empty()) return false;
  std::string files;
  for (const std::string& file : unread) files += (files.empty() ? "" : ", ") + file;
  vemto::FailStart("the server cannot run without " + missing +
                   ", which no file of this start gives; not read whole: " + files);
  return true;
}

void WarnOfValuesThatKeepOut(nsIPrefBranch* aPrefs) {
  if (!aPrefs) return;
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
  for (const std::string& name : ValuesTheRuleRefuses(aPrefs)) {
    const std::string does(EffectOf(name));
    LOG4_WARN(logger, "%s is taken as the preferences hold it: %s", name.c_str(), does.c_str());
  }
  if (CryptedPasswordFails(aPrefs))
    LOG4_WARN(logger,
              "%s is true, but %s is no password enciphered for the user name: no password is "
              "taken and nobody logs in",
              kPasswordCryptedPref, kPasswordPref);
}

}  // namespace vemto::webserver
