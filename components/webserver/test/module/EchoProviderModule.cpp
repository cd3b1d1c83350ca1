// A component module built only for the host tests: a TCP protocol provider
// that sends back whatever its client sends, for as long as the client keeps
// the connection open. It registers itself as the provider
// "vemto.webserver.providers.echo"; the profile's preferences give it its
// port and enable it.
#include "mozilla/Module.h"
#include "mozilla/RefPtr.h"
#include "nsIWebserverInputStream.h"
#include "nsIWebserverOutputStream.h"
#include "nsIWebserverProvider.h"
#include "nsIWebserverProviderData.h"

namespace {

constexpr nsCID kEchoProviderCID = {
    0x5e1c0a7d, 0x3b42, 0x4f08, {0x9a, 0x6e, 0x21, 0xd4, 0x7c, 0x90, 0x3f, 0x15}};
constexpr const char* kEchoProviderContract = "@vemto/test/echo-provider;1";

class EchoProvider final : public nsIWebserverProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  // Blocks in its reads like a keep-alive connection of a real protocol,
  // so a connection stays busy on its worker until either side ends it.
  NS_IMETHOD ConnectionReceived(nsIWebserverProviderData* aData) override {
    char buffer[512];
    for (;;) {
      uint32_t got = 0;
      if (NS_FAILED(aData->mInputStream->Read(buffer, sizeof buffer, &got)) || got == 0) {
        return NS_OK;
      }
      for (uint32_t sent = 0; sent < got;) {
        uint32_t written = 0;
        if (NS_FAILED(aData->mOutputStream->Write(buffer + sent, got - sent, &written)) ||
            written == 0) {
          return NS_OK;
        }
        sent += written;
      }
      aData->mOutputStream->Flush();
    }
  }

 private:
  ~EchoProvider() = default;
};

NS_IMPL_ISUPPORTS(EchoProvider, nsIWebserverProvider)

nsresult EchoProviderConstructor(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  *aResult = nullptr;
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  RefPtr<EchoProvider> provider = new EchoProvider();
  return provider->QueryInterface(aIID, aResult);
}

const mozilla::Module::CIDEntry kCIDs[] = {
    {&kEchoProviderCID, false, nullptr, EchoProviderConstructor, mozilla::Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, mozilla::Module::ANY_PROCESS},
};

const mozilla::Module::ContractIDEntry kContracts[] = {
    {kEchoProviderContract, &kEchoProviderCID, mozilla::Module::ANY_PROCESS},
    {nullptr, nullptr, mozilla::Module::ANY_PROCESS},
};

const mozilla::Module::CategoryEntry kCategories[] = {
    {"vemto.webserver.providers", "vemto.webserver.providers.echo", kEchoProviderContract},
    {nullptr, nullptr, nullptr},
};

const mozilla::Module kModule = {
    mozilla::Module::kVersion, kCIDs, kContracts, kCategories, nullptr, nullptr, nullptr,
};

}  // namespace

NSMODULE_DEFN(echoprovider) = &kModule;
