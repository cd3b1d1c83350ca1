// A test-only module for the host tests of the request loop: one method
// provider registered for GET, HEAD, PUT, POST and PROPFIND that answers
// without any storage.
//
//   GET /admin/login   creates a session for the request (its cookie follows)
//   GET /admin/mint    mints a one-time token for /admin/once (secret below)
//                      and answers its identifier
//   GET /bench/1MiB    1 MiB of "x", for the benchmark
//   GET other paths    200, "GET <escaped path>", with an entity tag so that
//                      the response gets its caching class
//   PROPFIND           200, "PROPFIND", its body left unread
//   other methods      200, "<method> <bytes of body read>"
#include <cstdint>
#include <string>

#include "mozilla/Module.h"
#include "nsCOMPtr.h"
#include "nsIHttpdHeader.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIHttpdResponse.h"
#include "nsIWebserverSessionManager.h"
#include "nsIWebserverUniqueTokensManager.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/ModuleFactories.h"

namespace {

// {4b7c1d2e-9f30-4a51-8b62-7c3d4e5f6a71}
constexpr nsCID kStubCID = {
    0x4b7c1d2e, 0x9f30, 0x4a51, {0x8b, 0x62, 0x7c, 0x3d, 0x4e, 0x5f, 0x6a, 0x71}};
constexpr char kStubContractID[] = "@vemto/test/stub-methods;1";
// SHA-256, in hexadecimal, of the minted token's secret: the 32 bytes
// "0123456789abcdef0123456789abcdef", which the client sends hex-encoded as
// "opaque".
constexpr char kSecretDigest[] = "3eb1bd439947eb762998e566ccc2e099c791118b2f40579cc4f7da2b5061b7f9";

class StubMethods final : public nsIHttpdMethodProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDMETHODPROVIDER

  static nsresult Get(nsIHttpdMethodProviderData* data, const nsACString& path);

 private:
  ~StubMethods() = default;
  static nsresult ReadBody(nsIHttpdMethodProviderData* data, const nsACString& method);
};

NS_IMPL_ISUPPORTS(StubMethods, nsIHttpdMethodProvider)

NS_IMETHODIMP StubMethods::DealMethod(nsIHttpdMethodProviderData* aData) {
  nsAutoCString method, path;
  aData->mHeader->GetMethod(method);
  aData->mHeader->GetCPath(path);
  aData->mResponse->SetHeader("Content-Type"_ns, "text/plain"_ns);
  if (method.EqualsLiteral("GET") || method.EqualsLiteral("HEAD")) return Get(aData, path);
  if (method.EqualsLiteral("PROPFIND")) return aData->mResponse->SetBodyACString(method);
  return ReadBody(aData, method);
}

nsresult StubMethods::Get(nsIHttpdMethodProviderData* aData, const nsACString& aPath) {
  if (aPath.EqualsLiteral("/admin/login")) {
    nsCOMPtr<nsIWebserverSessionManager> sessions =
        do_GetService(NS_WEBSERVERSESSIONMANAGER_CONTRACTID);
    if (!sessions) return NS_ERROR_FAILURE;
    nsresult rv = sessions->CreateSession(aData->mSessionId, getter_AddRefs(aData->mSession));
    if (NS_FAILED(rv)) return rv;
    aData->mSessionCreated = true;
    return aData->mResponse->SetBodyACString("logged in"_ns);
  }
  if (aPath.EqualsLiteral("/admin/mint")) {
    nsCOMPtr<nsIWebserverUniqueTokensManager> tokens =
        do_GetService(NS_WEBSERVERUNIQUETOKENSMANAGER_CONTRACTID);
    if (!tokens) return NS_ERROR_FAILURE;
    nsAutoCString token;
    nsresult rv = tokens->CreateToken("/admin/once"_ns, nsLiteralCString(kSecretDigest),
                                      nsIWebserverUniqueTokensManager::ALGORITHM_SHA256,
                                      nsIWebserverUniqueTokensManager::ENCODING_HEX, token);
    if (NS_FAILED(rv)) return rv;
    return aData->mResponse->SetBodyACString(token);
  }
  if (aPath.EqualsLiteral("/bench/4KiB")) {
    static const std::string kFourKibibytes(4 << 10, 'x');
    aData->mResponse->SetHeader("ETag"_ns, "\"4KiB\""_ns);
    return aData->mResponse->SetBodyStrShared(kFourKibibytes.data(),
                                              uint32_t(kFourKibibytes.size()));
  }
  if (aPath.EqualsLiteral("/bench/1MiB")) {
    static const std::string kMebibyte(1 << 20, 'x');
    aData->mResponse->SetHeader("ETag"_ns, "\"1MiB\""_ns);
    return aData->mResponse->SetBodyStrShared(kMebibyte.data(), uint32_t(kMebibyte.size()));
  }
  nsAutoCString body("GET "_ns);
  body.Append(aPath);
  aData->mResponse->SetHeader("ETag"_ns, "\"stub\""_ns);
  return aData->mResponse->SetBodyACString(body);
}

nsresult StubMethods::ReadBody(nsIHttpdMethodProviderData* aData, const nsACString& aMethod) {
  uint64_t total = 0;
  if (aData->mBody) {
    char buffer[4096];
    uint32_t read = 0;
    while (NS_SUCCEEDED(aData->mBody->Read(buffer, sizeof buffer, &read)) && read) total += read;
  }
  nsAutoCString body(aMethod);
  body.Append(' ');
  body.AppendInt(total);
  return aData->mResponse->SetBodyACString(body);
}

using mozilla::Module;

const Module::CIDEntry kClasses[] = {
    {&kStubCID, false, nullptr, vemto::MakeEachTime<StubMethods>, Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS},
};
const Module::ContractIDEntry kContracts[] = {
    {kStubContractID, &kStubCID, Module::ANY_PROCESS},
    {nullptr, nullptr, Module::ANY_PROCESS},
};
const Module::CategoryEntry kCategories[] = {
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "GET", kStubContractID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "HEAD", kStubContractID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "PUT", kStubContractID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "POST", kStubContractID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "PROPFIND", kStubContractID},
    {nullptr, nullptr, nullptr},
};
const Module kModule = {Module::kVersion, kClasses, kContracts, kCategories,
                        nullptr,          nullptr,  nullptr};

}  // namespace

NSMODULE_DEFN(httpdstubs) = &kModule;
