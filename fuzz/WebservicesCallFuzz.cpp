// Outside JSON text as a remote call on the test service: read as JSON,
// turned into arguments, resolved, converted and invoked. Every input ends
// with a status the answer can carry; a call that is not refused outright
// leaves a result only with status 200.
//
// An object with a "target" text names the call; any other value is the
// argument list of a call on the test service, the method picked by the
// input's length, so that every method meets arbitrary arguments.
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string_view>

#include "FuzzEnvironment.h"
#include "WebservicesHarness.h"
#include "nsIPropertyBag2.h"
#include "nsIWebserverSessionManager.h"
#include "nsServiceManagerUtils.h"
#include "record/nsHttpdMethodProviderData.h"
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

struct Harness {
  RefPtr<TestSvc> service = new TestSvc();
  RefPtr<nsHttpdWebservices> dispatcher;
  nsCOMPtr<nsIWebserverSessionManager> sessions;
  nsCOMPtr<nsICategoryManager> categories;
  nsCOMPtr<nsIInterfaceInfoManager> interfaces;

  Harness() {
    EnsureComponentModel();
    FuzzCheck(NS_SUCCEEDED(vemto::test::StartWebservicesHarness(service, dispatcher)),
              "the dispatcher starts");
    // Objects the service hands out when asked, so results carry keys.
    service->outObject = service;
    service->outObjects.emplace_back(service.get());
    service->outObjects.emplace_back(nullptr);
    service->outStrings = {"a", ""};
    service->outShorts = {1, -1};
    service->outIID = NS_GET_IID(nsITestSvc);
    sessions = do_GetService(NS_WEBSERVERSESSIONMANAGER_CONTRACTID);
    categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
    interfaces = do_GetService(NS_INTERFACEINFOMANAGER_SERVICE_CONTRACTID);
  }
  // The service holds itself (as what it answers and what it received).
  ~Harness() {
    service->outObject = nullptr;
    service->outObjects.clear();
    service->object = nullptr;
    service->objects.clear();
  }
};

Harness* gHarness = nullptr;

// Sessions arm the session manager's timer, whose thread must be stopped
// before the process exits: the run ends with the component model.
Harness& TheHarness() {
  if (!gHarness) {
    gHarness = new Harness();
    std::atexit([] {
      delete gHarness;
      gHarness = nullptr;
      vemto::test::StopWebservicesHarness();
      vemto::core::Shutdown();
    });
  }
  return *gHarness;
}

bool IsAnswerStatus(uint16_t status) {
  for (uint16_t known : {200, 400, 402, 403, 404, 501, 502, 504}) {
    if (status == known) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& harness = TheHarness();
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
  if (nsCOMPtr<nsIWebserverSession> session = request->mSession) {
    harness.sessions->RemoveSession(session);
  }
  return 0;
}
