#include "authentication/uiAuthentication.h"

#include "Log4Sequence.h"
#include "common/Preferences.h"
#include "common/SecretMask.h"
#include "common/SettingText.h"
#include "common/SettingsLogger.h"
#include "common/StoredPassword.h"
#include "nsIClassInfo.h"
#include "nsReadableUtils.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/ClassInfo.h"

using vemto::devicesettings::GetPreferences;
using vemto::devicesettings::IsSecretMask;
using vemto::devicesettings::kSecretMask;
using vemto::devicesettings::PreferenceChange;
using vemto::devicesettings::ReadPreference;
using vemto::devicesettings::Shown;
using vemto::devicesettings::Wipe;

namespace {

constexpr char kUserNameKey[] = "vemto.webserver.username";
constexpr char kPasswordKey[] = "vemto.webserver.password";
// Tells the server core that the password key holds the cipher's text.
constexpr char kCryptedKey[] = "vemto.webserver.password-crypted";
constexpr char kDefaultUserName[] = "admin";
// The password of a device whose preferences hold none; a build setting.
// Callers are only ever told the mask in its place.
constexpr char kDefaultPassword[] = DEVICESETTINGS_DEFAULT_PASSWORD;

// What a login can carry: Basic joins the name to the password with ":",
// neither scheme carries a control character, and Digest sends the name as
// a quoted string, in which common clients escape neither '"' nor '\\'
// (a name holding one would lock their users out), and in no agreed
// character set: beyond ASCII each client encodes it its own way, or cannot
// send it. The bounds keep the preference file and every login's work small.
constexpr size_t kMaxUserNameBytes = 64;

bool IsUserName(const nsACString& aName) {
  if (aName.IsEmpty() || aName.Length() > kMaxUserNameBytes) return false;
  const char* const begin = aName.BeginReading();
  for (const char* c = begin; c != begin + aName.Length(); ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte > 0x7e || byte == ':' || byte == '"' || byte == '\\') return false;
  }
  return true;
}

// An empty password would open the server to anyone who knows the name.
bool IsPassword(const nsACString& aPassword) {
  return !aPassword.IsEmpty() && vemto::devicesettings::IsPasswordText(aPassword);
}

}  // namespace

NS_IMPL_CLASSINFO(uiAuthentication, nullptr, vemto::devicesettings::kClassInfoFlags,
                  NS_UIAUTHENTICATION_CID, uiIAuthentication)
NS_IMPL_ISUPPORTS_CI(uiAuthentication, uiIAuthentication)

NS_IMETHODIMP uiAuthentication::GetUserAccess(nsACString& aUserName, nsACString& aPassword) {
  LOG4_DEBUG(mLogger, "Begin");
  nsCOMPtr<nsIPrefBranch> prefs = GetPreferences(mLogger);
  if (!prefs) return NS_ERROR_FAILURE;
  aUserName = ReadPreference(prefs, mLogger, kUserNameKey, nsLiteralCString(kDefaultUserName));
  nsCString stored = ReadPreference(prefs, mLogger, kPasswordKey,
                                    nsLiteralCString(kDefaultPassword), Shown::KeyOnly);
  Wipe(stored);
  aPassword.AssignLiteral(kSecretMask);
  return NS_OK;
}

NS_IMETHODIMP uiAuthentication::SetUserAccess(const nsACString& aUserName,
                                              const nsACString& aPassword) {
  // A name or password no login could present would lock everyone out.
  if (!IsUserName(aUserName) || !IsPassword(aPassword)) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIPrefBranch> prefs = GetPreferences(mLogger);
  if (!prefs) return NS_ERROR_FAILURE;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPasswordCipher> cipher = do_GetService(NS_PASSWORDCIPHER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Made first: the stored pair the password text is made from must not
  // change before the new pair is kept.
  PreferenceChange change(prefs, mLogger);
  // Everything that can fail without writing is done first: a name must
  // never be stored without the password text made for it.
  nsCString cipherText;
  rv = vemto::devicesettings::PasswordToStore(
      prefs, cipher, {kPasswordKey, kCryptedKey, kUserNameKey, kDefaultUserName}, aUserName,
      aPassword, cipherText);
  NS_ENSURE_SUCCESS(rv, rv);

  change.Write(kUserNameKey, aUserName);
  if (!cipherText.IsEmpty()) {
    change.Write(kPasswordKey, cipherText, Shown::KeyOnly);
    change.Write(kCryptedKey, true);
  }
  return change.Keep();
}
