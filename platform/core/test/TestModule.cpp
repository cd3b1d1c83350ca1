// A component module built only for tests. It registers a singleton service
// (whose Init can be made to fail once) and a class made each time, and
// appends what happens to it to the file named by VEMTO_TEST_RECORD.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "mozilla/Module.h"
#include "mozilla/RefPtr.h"
#include "nsDebug.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsITestProbe.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ModuleFactories.h"

namespace {

constexpr nsCID kSingletonCID = NS_TESTSINGLETON_CID;
constexpr nsCID kObjectCID = NS_TESTOBJECT_CID;

// Both classes raise and lower this count, so GetLiveObjects gives the sum of live services and
// objects. With the service and two TestObjects alive it gives 3.
std::atomic<int> gLiveObjects{0};
std::atomic<int> gInitCalls{0};

// The file is opened for append and closed again for each line, so an entry has left the stdio
// buffer by the time the call returns. Without the variable, or if the open fails, nothing is
// recorded and the caller isn't told.
void Record(const char* what) {
  const char* path = std::getenv("VEMTO_TEST_RECORD");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

class TestService final : public nsIObserver, public nsITestProbe {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIOBSERVER
  NS_DECL_NSITESTPROBE

  TestService() { ++gLiveObjects; }

  // fetch_add returns the old value, so just the first call can see 0, and failed attempts count
  // too: after one forced failure and a retry, GetInitCalls gives 2. The failing return comes
  // before AddObserver, so it leaves no registration to undo.
  nsresult Init() {
    // VEMTO_TEST_FAIL_FIRST_INIT makes the first Init of the process fail,
    // so callers can see the failure and the retry.
    if (gInitCalls.fetch_add(1) == 0 && std::getenv("VEMTO_TEST_FAIL_FIRST_INIT"))
      return NS_ERROR_FAILURE;
    nsCOMPtr<nsIObserverService> obs = do_GetService("@mozilla.org/observer-service;1");
    if (obs) {
      // Passing false asks for a strong reference, so the observer service keeps this object alive
      // until Observe removes both registrations at xpcom-shutdown.
      obs->AddObserver(this, "quit-application", false);
      obs->AddObserver(this, "xpcom-shutdown", false);
    }
    Record("service-created");
    return NS_OK;
  }

 private:
  ~TestService() { --gLiveObjects; }
};

NS_IMPL_ISUPPORTS(TestService, nsIObserver, nsITestProbe)

NS_IMETHODIMP TestService::Observe(nsISupports*, const char* aTopic, const char16_t*) {
  Record(aTopic);
  // The topic is a C string, so it is wrapped in a string_view to compare the characters and not
  // the pointers.
  if (std::string_view(aTopic) == "xpcom-shutdown") {
    nsCOMPtr<nsIObserverService> obs = do_GetService("@mozilla.org/observer-service;1");
    if (obs) {
      obs->RemoveObserver(this, "quit-application");
      obs->RemoveObserver(this, "xpcom-shutdown");
    }
  }
  return NS_OK;
}

NS_IMETHODIMP TestService::GetLiveObjects(int32_t* aResult) {
  *aResult = gLiveObjects;
  return NS_OK;
}

NS_IMETHODIMP TestService::GetInitCalls(int32_t* aResult) {
  *aResult = gInitCalls;
  return NS_OK;
}

class TestObject final : public nsIObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIOBSERVER
  TestObject() { ++gLiveObjects; }

 private:
  ~TestObject() { --gLiveObjects; }
};

NS_IMPL_ISUPPORTS(TestObject, nsIObserver)

NS_IMETHODIMP TestObject::Observe(nsISupports* aSubject, const char* aTopic, const char16_t*) {
  // A notification that carries a subject is ignored, even when the topic matches.
  if (std::string_view(aTopic) == "profile-after-change" && !aSubject) Record(aTopic);
  return NS_OK;
}

// Module state, as a real component keeps it: the singleton's slot.
vemto::SingletonSlot gServiceSlot;
vemto::SingletonSlot* const kSingletonSlots[] = {&gServiceSlot};
vemto::ModuleSingletons gSingletons(kSingletonSlots);

// The line is recorded after Load has succeeded, so a failed load leaves no "load" entry and its
// code goes back to the loader.
nsresult LoadStep() {
  nsresult rv = gSingletons.Load();
  if (NS_SUCCEEDED(rv)) Record("load");
  return rv;
}

void UnloadStep() {
  if (gSingletons.Unload()) Record("unload");
}

// The entry with null pointers ends the table, as in the two tables below, so new rows go above
// it.
const mozilla::Module::CIDEntry kCIDs[] = {
    {&kSingletonCID, false, nullptr, vemto::Singleton<TestService, gServiceSlot>,
     mozilla::Module::ANY_PROCESS},
    {&kObjectCID, false, nullptr, vemto::MakeEachTime<TestObject>, mozilla::Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, mozilla::Module::ANY_PROCESS},
};

const mozilla::Module::ContractIDEntry kContracts[] = {
    {NS_TESTSINGLETON_CONTRACTID, &kSingletonCID, mozilla::Module::ANY_PROCESS},
    {NS_TESTOBJECT_CONTRACTID, &kObjectCID, mozilla::Module::ANY_PROCESS},
    {nullptr, nullptr, mozilla::Module::ANY_PROCESS},
};

// The "service," prefix asks for the shared service at startup instead of a new instance. In
// vemto.test.category, "second" stands before "first", so table order differs from name order.
const mozilla::Module::CategoryEntry kCategories[] = {
    {"app-startup", "TestService", "service," NS_TESTSINGLETON_CONTRACTID},
    {"profile-after-change", "TestObject", NS_TESTOBJECT_CONTRACTID},
    {"vemto.test.category", "second", "two"},
    {"vemto.test.category", "first", "one"},
    {nullptr, nullptr, nullptr},
};

const mozilla::Module kModule = {
    mozilla::Module::kVersion, kCIDs, kContracts, kCategories, nullptr, LoadStep, UnloadStep,
};

}  // namespace

// This stands outside the unnamed namespace so that the symbol can be seen from outside this
// source file.
NSMODULE_DEFN(testmodule) = &kModule;
