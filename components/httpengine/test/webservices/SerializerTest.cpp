// Objects through the serializer category, both ways, and what failed
// calls leave behind.
#include <atomic>
#include <thread>
#include <vector>

#include "WebservicesTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIWritablePropertyBag.h"
#include "nsServiceManagerUtils.h"
#include "nsVariant.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/ModuleFactories.h"

namespace {

constexpr const char* kSerializerContract = "@vemto/test/serializer;1";

// Writes every object as the text "serialized"; parses the text "make" into
// the object it was given, and anything else into no object.
class TagSerializer final : public nsIHttpdWebservicesSerializer {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  static nsISupports* sMade;

  NS_IMETHOD Serialize(nsIHttpdWebservices*, nsIHttpdWebservicesProvider*, const nsIID&,
                       nsISupports*, nsIWritableVariant* aOut) override {
    return aOut->SetAsAUTF8String("serialized"_ns);
  }
  NS_IMETHOD Parse(nsIHttpdWebservices*, nsIHttpdWebservicesProvider*, nsIVariant* aValue,
                   const nsIID&, nsISupports** aOut) override {
    *aOut = nullptr;
    nsAutoCString text;
    aValue->GetAsACString(text);
    if (text.EqualsLiteral("make") && sMade) {
      *aOut = sMade;
      sMade->AddRef();
    }
    return NS_OK;
  }

 private:
  ~TagSerializer() = default;
};

nsISupports* TagSerializer::sMade = nullptr;
NS_IMPL_ISUPPORTS(TagSerializer, nsIHttpdWebservicesSerializer)

class SerializerTest : public WebservicesTest {
 protected:
  void SetUp() override {
    WebservicesTest::SetUp();
    static const nsCID kSerializerCID = {0x3c9e4a10, 0x77d2, 0x4b8e, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(kSerializerCID, kSerializerContract,
                                                      vemto::MakeEachTime<TagSerializer>));
    AddSerializer("nsITestSvc", kSerializerContract);
    TagSerializer::sMade = static_cast<nsITestSvc*>(mService.get());
  }
  void TearDown() override {
    TagSerializer::sMade = nullptr;
    WebservicesTest::TearDown();
  }
  void AddSerializer(const char* entry, const char* contract) {
    nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
    ASSERT_EQ(NS_OK, categories->AddCategoryEntry(NS_HTTPDWEBSERVICES_SERIALIZER_CATEGORY, entry,
                                                  contract, false, true, nullptr));
  }
  // The service's reference count.
  nsrefcnt References() {
    mService->AddRef();
    return mService->Release();
  }
};

TEST_F(SerializerTest, ResultsGoThroughTheSerializerOfTheirInterface) {
  mService->outObject = mService;
  EXPECT_EQ("\"serialized\"", Run("nsITestSvc.giveObject", "[]").json);
  mService->outObject = nullptr;
  // An entry whose service cannot be had leaves the object in the session.
  nsCOMPtr<nsIWritablePropertyBag> bag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  mService->outObject = bag;
  AddSerializer("nsIPropertyBag", "@vemto/test/nobody;1");
  CallOutcome outcome = Run("nsITestSvc.giveBag", "[]");
  EXPECT_TRUE(IsSessionKey(outcome.json.substr(1, outcome.json.size() - 2))) << outcome.json;
  mService->outObject = nullptr;
}

TEST_F(SerializerTest, WithoutIIDTheCategoryIsSearchedForAnInterface) {
  nsCOMPtr<nsIHttpdWebservicesProvider> provider = Provider();
  nsCOMPtr<nsIWritableVariant> out = new nsVariant();
  ASSERT_EQ(NS_OK, mDispatcher->SerializeObject(provider, nullptr, mService, out));
  EXPECT_EQ("\"serialized\"", ToJson(out));
  // Nothing serializes a property bag here: it is kept in the session.
  nsCOMPtr<nsIWritablePropertyBag> bag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  ASSERT_EQ(NS_OK, mDispatcher->SerializeObject(provider, nullptr, bag, out));
  std::string json = ToJson(out);
  EXPECT_TRUE(IsSessionKey(json.substr(1, json.size() - 2))) << json;
  // A null object is null, with or without IID.
  ASSERT_EQ(NS_OK, mDispatcher->SerializeObject(provider, nullptr, nullptr, out));
  EXPECT_EQ("null", ToJson(out));
  ASSERT_EQ(NS_OK, mDispatcher->SerializeObject(provider, &NS_GET_IID(nsITestSvc), nullptr, out));
  EXPECT_EQ("null", ToJson(out));
}

TEST_F(SerializerTest, ArgumentsGoThroughTheSerializerOrNameASessionObject) {
  ASSERT_EQ(200, Run("nsITestSvc.takeObject", R"(["make"])").status);
  EXPECT_EQ(static_cast<nsISupports*>(static_cast<nsITestSvc*>(mService.get())),
            mService->object.get());
  mService->object = nullptr;
  // The serializer makes nothing of a key: the session is asked.
  mService->outObject = mService;
  TagSerializer::sMade = nullptr;
  nsCOMPtr<nsIHttpdWebservicesProvider> provider = Provider();
  nsAutoCString key;
  ASSERT_EQ(NS_OK, provider->RegisterSupports(mService, NS_GET_IID(nsITestSvc), key));
  ASSERT_EQ(200, Run("nsITestSvc.takeObject", "[\"" + std::string(key.get()) + "\"]").status);
  EXPECT_TRUE(mService->object);
  mService->object = nullptr;
  mService->outObject = nullptr;
}

// Whatever a failed call had made is released, once: strings and buffers
// (the leak checker sees them) and references (counted here).
TEST_F(SerializerTest, FailedCallsReleaseWhatTheyMadeOnce) {
  nsCOMPtr<nsIHttpdWebservicesProvider> provider = Provider();
  nsAutoCString key;
  ASSERT_EQ(NS_OK, provider->RegisterSupports(mService, NS_GET_IID(nsITestSvc), key));
  Run("nsITestSvc.add", "[1, 2]");  // the service manager now holds the service too
  const nsrefcnt before = References();
  const std::string k(key.get());
  const struct {
    const char* method;
    std::string args;
  } failing[] = {
      // The object of the key, then an unknown key.
      {"nsITestSvc.takeObjects", "[[\"" + k + "\", \"@ffffffffffffffff\"]]"},
      // Strings, an IID and an object made, then an element that is no
      // number.
      {"nsITestSvc.takeOptional",
       R"([1, 2, 3.5, true, "s", "w", "a", "c", "nsISupports", "make", [1, "x"]])"},
      {"nsITestSvc.takeOptional",
       "[1, 2, 3.5, true, \"s\", \"w\", \"a\", \"c\", \"nsISupports\", \"" + k + "\", [1, {}]]"},
      {"nsITestSvc.takeTyped", R"(["nsINothing", "make"])"},
  };
  for (const auto& c : failing) {
    mService->called.clear();
    CallOutcome outcome = Run(c.method, c.args);
    EXPECT_TRUE(outcome.status != 200 || NS_FAILED(outcome.rv)) << c.method;
    EXPECT_EQ("", mService->called) << c.method;
    EXPECT_EQ(before, References()) << c.method;
  }
}

// One dispatcher serves many calls at once, each with its own record.
TEST_F(SerializerTest, CallsRunOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 100;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      RefPtr<nsHttpdMethodProviderData> request = new nsHttpdMethodProviderData(nullptr, false);
      nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
      nsCOMPtr<nsIInterfaceInfoManager> interfaces =
          do_GetService(NS_INTERFACEINFOMANAGER_SERVICE_CONTRACTID);
      nsCOMPtr<nsIHttpdWebservicesProvider> provider =
          new nsHttpdWebservicesProviderBasic(request, mSessions, categories, interfaces);
      for (int i = 0; i < kCalls; ++i) {
        nsCOMPtr<nsIWritableVariant> a = new nsVariant(), b = new nsVariant();
        a->SetAsInt32(t);
        b->SetAsInt32(i);
        nsIVariant* argv[] = {a, b};
        uint16_t status = 0;
        nsCOMPtr<nsIVariant> result;
        mDispatcher->Call("nsITestSvc.add"_ns, provider, 2, argv, &status, getter_AddRefs(result));
        int32_t sum = -1;
        if (status != 200 || !result || NS_FAILED(result->GetAsInt32(&sum)) || sum != t + i) {
          ++wrong;
        }
        nsCOMPtr<nsIWritableVariant> out = new nsVariant();
        if (NS_FAILED(mDispatcher->SerializeObject(provider, nullptr, mService, out))) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
