// Outside bytes as the body of an AMF remoting request by an authenticated
// user, end to end: the packet read, its calls made on the test service, the
// answer written. Every input ends with a status the provider sends, and
// only a packet that reads is answered 200, with an AMF answer.
#include <string_view>

#include "FuzzEnvironment.h"
#include "WebservicesFuzzHarness.h"
#include "module/nsAMFModule.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFObject2.h"
#include "nsIAMFParser2.h"
#include "nsStreamUtils.h"
#include "post/nsHttpdPostAmfProvider.h"
#include "record/nsHttpdMethodProviderData.h"
#include "response/nsHttpdResponse.h"

namespace {

// The provider, started once over the harness's dispatcher, with the AMF
// codec's classes registered as the host's module registers them.
nsHttpdPostAmfProvider& AmfProvider() {
  static RefPtr<nsHttpdPostAmfProvider> amf = [] {
    FuzzCheck(NS_SUCCEEDED(vemto::amf::kModule.loadProc()) &&
                  NS_SUCCEEDED(vemto::core::RegisterModule(&vemto::amf::kModule)),
              "the AMF classes are registered");
    RefPtr<nsHttpdPostAmfProvider> provider = new nsHttpdPostAmfProvider();
    FuzzCheck(NS_SUCCEEDED(provider->Init()), "the AMF provider starts");
    return provider;
  }();
  return *amf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Harness& harness = fuzz::TheHarness();
  nsHttpdPostAmfProvider& amf = AmfProvider();
  const nsDependentCSubstring input(reinterpret_cast<const char*>(data), uint32_t(size));
  RefPtr<nsHttpdMethodProviderData> request = new nsHttpdMethodProviderData(nullptr, false);
  nsCOMPtr<nsIInputStream> stream;
  FuzzCheck(NS_SUCCEEDED(NS_NewCStringInputStream(getter_AddRefs(stream), input)), "a body stream");
  request->mBody = stream;
  request->mBodyLength = size;
  request->mUserContext = harness.user;
  harness.contexts->SetCurrentContext(harness.user);
  const nsresult rv = amf.DealMethod(request);
  harness.contexts->SetCurrentContext(nullptr);
  FuzzCheck(NS_SUCCEEDED(rv), "every packet is answered");
  const uint16_t status = request->Response().Status();
  FuzzCheck(status == 200 || status == 400 || status == 413,
            "the answer is a status the provider sends");
  if (status == 200) {
    const nsCString* type = request->Response().FindHeader("Content-Type"_ns);
    FuzzCheck(type && type->EqualsLiteral("application/x-amf"), "a 200 answer is an AMF packet");
    nsCOMPtr<nsIAMFParser2> parser = do_CreateInstance(NS_AMFPARSER2_CONTRACTID);
    nsCOMPtr<nsIAMFObject2> packet;
    FuzzCheck(parser && NS_SUCCEEDED(parser->ParseFromString(input, getter_AddRefs(packet))),
              "only a packet that reads is answered");
  }
  fuzz::EndSessionOf(harness, request);
  return 0;
}
