#include "loop/ListenerPrefs.h"

#include "nsServiceManagerUtils.h"

namespace vemto::httpengine {

namespace {

constexpr char kMaxRequestSize[] = "vemto.webserver.httpd.max-request-size";
constexpr char kRealm[] = "vemto.webserver.realm";
constexpr char kAuthDomains[] = "vemto.webserver.auth-domains";

}  // namespace

bool ReadStringPref(nsIPrefBranch* aPrefs, const nsACString& aName, nsACString& aValue) {
  char* value = nullptr;
  if (NS_FAILED(aPrefs->GetCharPref(PromiseFlatCString(aName).get(), &value)) || !value)
    return false;
  aValue.Assign(value);
  free(value);
  return true;
}

uint32_t ReadCountPref(nsIPrefBranch* aPrefs, const nsACString& aName) {
  int32_t value = 0;
  if (NS_FAILED(aPrefs->GetIntPref(PromiseFlatCString(aName).get(), &value)) || value < 0) return 0;
  return uint32_t(value);
}

nsresult ReadMaxRequestSize(nsIPrefBranch* aPrefs, uint32_t* aSize, nsACString& aFault) {
  int32_t size = 0;
  nsresult rv = aPrefs->GetIntPref(kMaxRequestSize, &size);
  if (NS_FAILED(rv)) {
    aFault.Assign(kMaxRequestSize);
    aFault.AppendLiteral(" is not set to a number");
    return rv;
  }
  if (size < 0) {
    aFault.Assign(kMaxRequestSize);
    aFault.AppendPrintf(" = %d is below 0", size);
    return NS_ERROR_FAILURE;
  }
  *aSize = uint32_t(size);
  return NS_OK;
}

nsresult ReadAuthenticator(nsIPrefBranch* aPrefs, const nsACString& aPrefix,
                           nsCOMPtr<nsIHttpdAuthenticator>& aAuthenticator, nsACString& aFault) {
  aAuthenticator = nullptr;
  const nsCString name = aPrefix + ".authenticator"_ns;
  nsAutoCString contract;
  if (!ReadStringPref(aPrefs, name, contract) || contract.IsEmpty()) return NS_OK;
  nsresult rv = NS_OK;
  aAuthenticator = do_GetService(contract.get(), &rv);
  if (NS_FAILED(rv)) {
    aFault.Assign(name);
    aFault.AppendPrintf(" = \"%s\" names no authenticator", contract.get());
    return rv;
  }
  return NS_OK;
}

nsresult CheckListenerPrefs(nsIPrefBranch* aPrefs, const nsACString& aPrefix, nsACString& aFault) {
  nsAutoCString text;
  for (const char* required : {kRealm, kAuthDomains}) {
    if (!ReadStringPref(aPrefs, nsDependentCString(required), text)) {
      aFault.Assign(required);
      aFault.AppendLiteral(" is not set");
      return NS_ERROR_NOT_AVAILABLE;
    }
  }
  uint32_t size = 0;
  nsresult rv = ReadMaxRequestSize(aPrefs, &size, aFault);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIHttpdAuthenticator> authenticator;
  return ReadAuthenticator(aPrefs, aPrefix, authenticator, aFault);
}

}  // namespace vemto::httpengine
