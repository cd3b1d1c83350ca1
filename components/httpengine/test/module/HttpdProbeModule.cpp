// A test-only module for the host test: when the profile is ready it asks
// for the services of libhttpengine by contract ID and writes one line per
// service to the file that VEMTO_HTTPD_PROBE_RECORD names.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mozilla/Module.h"
#include "nsCOMPtr.h"
#include "nsIHttpdAuthenticator.h"
#include "nsIHttpdLockProvider.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIObserver.h"
#include "nsISupportsImpl.h"
#include "nsIWebserverProvider.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ModuleFactories.h"

namespace {

// {2f8e4d61-7a3b-4c59-8e1d-6b0a9c7d5e42}
constexpr nsCID kProbeCID = {
    0x2f8e4d61, 0x7a3b, 0x4c59, {0x8e, 0x1d, 0x6b, 0x0a, 0x9c, 0x7d, 0x5e, 0x42}};
constexpr char kProbeContractID[] = "@vemto/test/httpdprobe;1";

struct ServiceRow {
  const char* name;
  const char* contract;
  nsIID iid;
};

const ServiceRow kServices[] = {
    {"provider", NS_HTTPDPROVIDER_CONTRACTID, NS_GET_IID(nsIWebserverProvider)},
    {"basicauthenticator", NS_HTTPDBASICAUTHENTICATOR_CONTRACTID,
     NS_GET_IID(nsIHttpdAuthenticator)},
    {"digestauthenticator", NS_HTTPDDIGESTAUTHENTICATOR_CONTRACTID,
     NS_GET_IID(nsIHttpdAuthenticator)},
    {"lockprovider", NS_HTTPDLOCKPROVIDER_CONTRACTID, NS_GET_IID(nsIHttpdLockProvider)},
};

std::string Checks() {
  std::string lines;
  for (const ServiceRow& row : kServices) {
    nsCOMPtr<nsISupports> service;
    nsresult rv = CallGetService(row.contract, row.iid, getter_AddRefs(service));
    lines += std::string(row.name) + (NS_SUCCEEDED(rv) && service ? " ok\n" : " missing\n");
  }
  return lines;
}

class HttpdProbe final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOBSERVER

  HttpdProbe() {
    const char* path = getenv("VEMTO_HTTPD_PROBE_RECORD");
    if (!path) return;
    std::string lines = Checks();
    if (FILE* file = fopen(path, "w")) {
      fputs(lines.c_str(), file);
      fclose(file);
    }
  }

 private:
  ~HttpdProbe() = default;
};

NS_IMPL_ISUPPORTS(HttpdProbe, nsIObserver)

NS_IMETHODIMP HttpdProbe::Observe(nsISupports*, const char*, const char16_t*) { return NS_OK; }

using mozilla::Module;

const Module::CIDEntry kProbeClasses[] = {
    {&kProbeCID, false, nullptr, vemto::MakeEachTime<HttpdProbe>, Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS},
};
const Module::ContractIDEntry kContracts[] = {
    {kProbeContractID, &kProbeCID, Module::ANY_PROCESS},
    {nullptr, nullptr, Module::ANY_PROCESS},
};
const Module::CategoryEntry kCategories[] = {
    {"profile-after-change", "HttpdProbe", kProbeContractID},
    {nullptr, nullptr, nullptr},
};
const Module kModule = {Module::kVersion, kProbeClasses, kContracts, kCategories,
                        nullptr,          nullptr,       nullptr};

}  // namespace

NSMODULE_DEFN(httpdprobe) = &kModule;
