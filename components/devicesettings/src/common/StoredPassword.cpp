#include "common/StoredPassword.h"

#include <cstdlib>

#include "common/SecretMask.h"

namespace vemto::devicesettings {

namespace {

bool ReadText(nsIPrefBranch* aPrefs, const char* aKey, nsCString& aText) {
  char* raw = nullptr;
  if (NS_FAILED(aPrefs->GetCharPref(aKey, &raw)) || !raw) return false;
  aText.Assign(raw);
  // The preference service's copy may be a password too.
  for (volatile char* c = raw; *c; ++c) *c = 0;
  free(raw);
  return true;
}

}  // namespace

void Wipe(nsACString& aText) {
  volatile char* bytes = aText.BeginWriting();
  for (uint32_t i = 0; i < aText.Length(); ++i) bytes[i] = 0;
}

nsresult PasswordToStore(nsIPrefBranch* aPrefs, nsIPasswordCipher* aCipher,
                         const StoredPasswordKeys& aKeys, const nsACString& aUserName,
                         const nsACString& aPassword, nsACString& aCipherText) {
  aCipherText.Truncate();
  if (!IsSecretMask(aPassword)) return aCipher->EncipherPassword(aPassword, aUserName, aCipherText);

  // The mask keeps the stored password. It is bound to the stored user name,
  // so a new name needs it enciphered again, and one kept in clear is
  // enciphered now; with no password stored there is nothing to keep.
  nsCString stored;
  if (!ReadText(aPrefs, aKeys.password, stored) || stored.IsEmpty()) return NS_OK;
  nsCString storedUser;
  if (!ReadText(aPrefs, aKeys.userName, storedUser)) storedUser.Assign(aKeys.defaultUserName);
  bool crypted = false;
  if (NS_FAILED(aPrefs->GetBoolPref(aKeys.crypted, &crypted))) crypted = false;
  // A text beside the flag that is no cipher text at all is one an older
  // door wrote in clear: it is the password, and is enciphered now like any
  // other kept in clear. A cipher text that does not decipher (another key,
  // changed) must never become the password itself: for the same name the
  // mask leaves it as it is, and binding it to a new name, which needs the
  // password, answers the cipher's failure.
  nsCString plain;
  nsresult rv =
      crypted ? aCipher->DecipherPassword(stored, storedUser, plain) : NS_ERROR_ILLEGAL_VALUE;
  const bool inClear = rv == NS_ERROR_ILLEGAL_VALUE;
  if (inClear) plain = stored;
  Wipe(stored);
  const bool sameName = storedUser.Equals(aUserName);
  if (NS_FAILED(rv) && !inClear) return sameName ? NS_OK : rv;
  rv = NS_OK;
  if (inClear || !sameName) rv = aCipher->EncipherPassword(plain, aUserName, aCipherText);
  Wipe(plain);
  return rv;
}

}  // namespace vemto::devicesettings
