// The test service as a component module: registered as the web service
// "nsITestSvc", so that remote calls in the host tests reach it; beside it
// the C++ script provider of the object "scriptSvc" and the recording
// stand-in for the platform's client certificates.
#include "RecordingClientCerts.h"
#include "TestScriptProvider.h"
#include "TestSvc.h"
#include "mozilla/Module.h"
#include "vemto/ModuleFactories.h"

namespace {

constexpr nsCID kTestSvcCID = NS_TESTSVC_CID;
constexpr nsCID kClientCertsCID = NS_NETWORKCLIENTCERTS_CID;
constexpr nsCID kScriptProviderCID = TEST_SCRIPTPROVIDER_CID;

const mozilla::Module::CIDEntry kCIDs[] = {
    {&kTestSvcCID, false, nullptr, vemto::MakeEachTime<TestSvc>, mozilla::Module::ANY_PROCESS},
    {&kClientCertsCID, false, nullptr, vemto::MakeEachTime<RecordingClientCerts>,
     mozilla::Module::ANY_PROCESS},
    {&kScriptProviderCID, false, nullptr, vemto::MakeEachTime<TestScriptProvider>,
     mozilla::Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, mozilla::Module::ANY_PROCESS},
};

const mozilla::Module::ContractIDEntry kContracts[] = {
    {NS_TESTSVC_CONTRACTID, &kTestSvcCID, mozilla::Module::ANY_PROCESS},
    {TEST_SCRIPTPROVIDER_CONTRACTID, &kScriptProviderCID, mozilla::Module::ANY_PROCESS},
    {nullptr, nullptr, mozilla::Module::ANY_PROCESS},
};

const mozilla::Module::CategoryEntry kCategories[] = {
    {"vemto.webserver.webservices", "nsITestSvc", NS_TESTSVC_CONTRACTID},
    {"vemto.webserver.jswebservices", TEST_SCRIPTPROVIDER_OBJECT, TEST_SCRIPTPROVIDER_CONTRACTID},
    {nullptr, nullptr, nullptr},
};

const mozilla::Module kModule = {
    mozilla::Module::kVersion, kCIDs, kContracts, kCategories, nullptr, nullptr, nullptr,
};

}  // namespace

NSMODULE_DEFN(testsvc) = &kModule;
