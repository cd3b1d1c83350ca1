// A test-only module for the host test: when the profile is ready it asks
// for the services of libhttpengine by contract ID and writes one line per
// service to the file that VEMTO_HTTPD_PROBE_RECORD names.
#include <string>

#include "nsCOMPtr.h"
#include "nsIHttpdAuthenticator.h"
#include "nsIHttpdLockProvider.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIWebserverProvider.h"
#include "nsServiceManagerUtils.h"
#include "vemto/StartupProbeModule.h"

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

constexpr char kRecordVariable[] = "VEMTO_HTTPD_PROBE_RECORD";
constexpr char kEntry[] = "HttpdProbe";
using ProbeModule =
    vemto::test::StartupProbeModule<kProbeCID, kProbeContractID, kEntry,
                                    vemto::test::StartupProbe<kRecordVariable, Checks>>;

}  // namespace

NSMODULE_DEFN(httpdprobe) = &ProbeModule::kModule;
