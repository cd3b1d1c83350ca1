// Password hashing of the web server: the stored form of the password is
// Base64 of MD5 over user ":" realm ":" password, the Digest HA1 of that
// user and realm. Also the helpers every credential check here shares.
#ifndef NSWEBSERVERCRYPTO_H
#define NSWEBSERVERCRYPTO_H

#include <cstddef>

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsIPasswordCipher.h"
#include "nsIPrefBranch.h"
#include "nsIWebserverCrypto.h"
#include "nsString.h"
#include "nsWeakReference.h"

namespace vemto::webserver {

// Whether the offered bytes equal the expected ones. The time taken depends
// on the offered length only, never on where the texts first differ, so a
// client cannot find a password or digest one character at a time.
bool ConstantTimeEquals(const void* aExpected, size_t aExpectedLength, const void* aOffered,
                        size_t aOfferedLength);
bool ConstantTimeEquals(const nsACString& aExpected, const nsACString& aOffered);
bool ConstantTimeEquals(const nsAString& aExpected, const nsAString& aOffered);

// Overwrites the text with zeros before it is emptied, so that a password
// does not stay behind in memory that is given back.
void Wipe(nsACString& aText);
void Wipe(nsAString& aText);

// A string preference, as its bytes; the preference service's code when it
// is unset or not a string.
nsresult ReadStringPref(nsIPrefBranch* aPrefs, const char* aName, nsACString& aValue);

}  // namespace vemto::webserver

class nsWebserverCrypto final : public nsIWebserverCrypto, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPASSWORDCIPHER
  NS_DECL_NSIWEBSERVERCRYPTO

  nsWebserverCrypto() = default;

  // Takes the logger, the password cipher and the preference service. Safe
  // on any thread: nothing it uses is bound to the main thread.
  nsresult Init();

  // MD5 over the bytes of user ":" realm ":" password, in Base64 (24
  // characters). The realm is read at every call; unset, it fails.
  nsresult HashUTF8Password(const nsACString& aUser, const nsACString& aPassword,
                            nsACString& aHash);

 private:
  ~nsWebserverCrypto() = default;

  nsCOMPtr<nsILog4Logger> mLogger;
  nsCOMPtr<nsIPrefBranch> mPrefBranch;
  nsCOMPtr<nsIPasswordCipher> mCipher;
};

#endif
