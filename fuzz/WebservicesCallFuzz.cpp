// Outside JSON text as a remote call on the test service: read as JSON,
// turned into arguments, resolved, converted and invoked. Every input ends
// with a status the answer can carry; a call that is not refused outright
// leaves a result only with status 200.
//
// An object with a "target" text names the call; any other value is the
// argument list of a call on the test service, the method picked by the
// input's length, so that every method meets arbitrary arguments.
//
// An input that begins with the byte 0x1e is, after it, the body of a
// JSON-RPC request by an authenticated user: one call object or a batch,
// through the provider that reads the envelope.
#include <iterator>
#include <memory>
#include <string_view>

#include "FuzzEnvironment.h"
#include "WebservicesFuzzHarness.h"
#include "nsIPropertyBag2.h"
#include "nsStreamUtils.h"
#include "post/nsHttpdPostJsonProvider.h"
#include "record/nsHttpdMethodProviderData.h"
#include "response/nsHttpdResponse.h"
#include "vemto/JsonUtils.h"
#include "webservices/nsHttpdWebservicesProviderBasic.h"

namespace {

const char* const kMethods[] = {
    "add",          "takeNumbers",  "takeTexts",   "takeIID",     "takeObject",   "takeTyped",
    "takeBag",      "takeVariant",  "takeChar",    "takeSized",   "takeScript",   "takeBytes",
    "takeShorts",   "takeLongs",    "takeUint64s", "takeFloats",  "takeDoubles",  "takeBools",
    "takeStrings",  "takeWStrings", "takeObjects", "takeIIDs",    "takePair",     "takeSignedSize",
    "inSizedByOut", "outSizedByIn", "giveNumbers", "giveTexts",   "giveText",     "giveIID",
    "giveObject",   "giveBag",      "giveTyped",   "giveShorts",  "giveDoubles",  "giveStrings",
    "giveObjects",  "outAndReturn", "twice",       "giveChar",    "optionalTail", "takeOptional",
    "counter",      "label",        "hiddenOne",   "notCallable", "unavailable",  "reportError",
    "fail",         "Add",
};

using fuzz::EndSessionOf;
using fuzz::Harness;

// The JSON-RPC provider, started once over the harness's dispatcher.
nsHttpdPostJsonProvider& JsonProvider() {
  static RefPtr<nsHttpdPostJsonProvider> json = [] {
    RefPtr<nsHttpdPostJsonProvider> provider = new nsHttpdPostJsonProvider();
    FuzzCheck(NS_SUCCEEDED(provider->Init()), "the JSON-RPC provider starts");
    return provider;
  }();
  return *json;
}

bool IsAnswerStatus(uint16_t status) {
  for (uint16_t known : {200, 400, 402, 403, 404, 501, 502, 504}) {
    if (status == known) return true;
  }
  return false;
}

void FuzzRpcBody(Harness& harness, std::string_view body) {
  RefPtr<nsHttpdMethodProviderData> request = new nsHttpdMethodProviderData(nullptr, false);
  nsCOMPtr<nsIInputStream> stream;
  FuzzCheck(NS_SUCCEEDED(NS_NewCStringInputStream(
                getter_AddRefs(stream), nsDependentCSubstring(body.data(), uint32_t(body.size())))),
            "a body stream");
  request->mBody = stream;
  request->mBodyLength = body.size();
  request->mUserContext = harness.user;
  harness.contexts->SetCurrentContext(harness.user);
  const nsresult rv = JsonProvider().DealMethod(request);
  harness.contexts->SetCurrentContext(nullptr);
  const uint16_t status = request->Response().Status();
  FuzzCheck(NS_SUCCEEDED(rv), "every body is answered");
  FuzzCheck(status == 207 || status == 413 || status == 424 || status == 204 ||
                IsAnswerStatus(status) || status == 500,
            "the answer is a status the provider sends");
  EndSessionOf(harness, request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& harness = fuzz::TheHarness();
  if (size > 0 && data[0] == 0x1e) {
    FuzzRpcBody(harness, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
  }
  nsCOMPtr<nsIVariant> value;
  if (NS_FAILED(JsonUtils::parseFromText(
          std::string_view(reinterpret_cast<const char*>(data), size), getter_AddRefs(value)))) {
    return 0;
  }
  nsAutoCString target("nsITestSvc.");
  target.Append(kMethods[size % std::size(kMethods)]);
  nsCOMPtr<nsIVariant> args = value;
  nsCOMPtr<nsISupports> held;
  if (NS_SUCCEEDED(value->GetAsISupports(getter_AddRefs(held)))) {
    if (nsCOMPtr<nsIPropertyBag2> call = do_QueryInterface(held)) {
      nsAutoCString named;
      if (NS_SUCCEEDED(call->GetPropertyAsAUTF8String(u"target"_ns, named))) target = named;
      args = nullptr;
      call->Get(u"args"_ns, getter_AddRefs(args));
    }
  }

  uint32_t argc = 0;
  nsIVariant** argv = nullptr;
  if (NS_FAILED(harness.dispatcher->PrepareArgumentsArray(args, &argc, &argv))) return 0;
  RefPtr<nsHttpdMethodProviderData> request = new nsHttpdMethodProviderData(nullptr, false);
  nsCOMPtr<nsIHttpdWebservicesProvider> provider = new nsHttpdWebservicesProviderBasic(
      request, harness.sessions, harness.categories, harness.interfaces);
  uint16_t status = 0;
  nsCOMPtr<nsIVariant> result;
  nsresult rv =
      harness.dispatcher->Call(target, provider, argc, argv, &status, getter_AddRefs(result));
  for (uint32_t i = 0; i < argc; ++i) argv[i]->Release();
  NS_Free(argv);

  FuzzCheck(IsAnswerStatus(status), "the outcome is a status");
  FuzzCheck(status == 200 || NS_SUCCEEDED(rv), "a mapped failure is answered by its status");
  FuzzCheck(!result || (status == 200 && NS_SUCCEEDED(rv)), "only a success has a result");
  if (result) {
    nsAutoCString json;
    JsonUtils::serializeToJSON(result, json);
  }
  // Sessions made for this input go with it.
  EndSessionOf(harness, request);
  return 0;
}
