// Out, in/out, retval and dipper parameters as the remote caller receives
// them.
#include <limits>

#include "WebservicesTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIWritablePropertyBag.h"

namespace {

class ResultTest : public WebservicesTest {};

TEST_F(ResultTest, EveryNumberComesBackFullWidth) {
  // Most values are too large for the next narrower type, so a cut would show: -70000 does not fit
  // 16 bits, nor -5000000000 32 bits. 4000000000 would turn negative as a signed 32-bit number,
  // and 9000000000000000001 would lose its final 1 if it passed through a double.
  mService->out.i16 = -2;
  mService->out.i32 = -70000;
  mService->out.i64 = -5000000000;
  mService->out.u8 = 255;
  mService->out.u16 = 65535;
  mService->out.u32 = 4000000000u;
  mService->out.u64 = 9000000000000000001u;
  // 1.5 and -2.25 are exact in binary, so their text does not depend on rounding.
  mService->out.f = 1.5f;
  mService->out.d = -2.25;
  mService->out.b = true;
  CallOutcome outcome = Run("nsITestSvc.giveNumbers", "[]");
  ASSERT_EQ(200, outcome.status);
  EXPECT_EQ("[-2,-70000,-5000000000,255,65535,4000000000,9000000000000000001,1.5,-2.25,true]",
            outcome.json);
}

TEST_F(ResultTest, TextsComeBackInEveryForm) {
  // The bytes c3 a9 are the UTF-8 form of U+00E9. The wide text holds the same letter as one
  // 16-bit unit and must come back as those two bytes.
  mService->outText = "t\xc3\xa9";
  mService->outWide = u"w\u00e9";
  CallOutcome outcome = Run("nsITestSvc.giveTexts", "[]");
  ASSERT_EQ(200, outcome.status);
  EXPECT_EQ("[\"t\xc3\xa9\",\"w\xc3\xa9\",\"t\xc3\xa9\",\"t\xc3\xa9\",\"w\xc3\xa9\"]",
            outcome.json);
}

// A method that answers no text gives null, not a failure or a crash.
TEST_F(ResultTest, ANullTextIsNull) {
  mService->outTextNull = true;
  CallOutcome outcome = Run("nsITestSvc.giveText", "[]");
  ASSERT_EQ(200, outcome.status);
  ASSERT_EQ(NS_OK, outcome.rv);
  uint16_t type = 0;
  // A null answer is still a variant, of type VTYPE_EMPTY; the result pointer itself is not null.
  ASSERT_TRUE(outcome.result);
  outcome.result->GetDataType(&type);
  EXPECT_EQ(nsIDataType::VTYPE_EMPTY, type);
  outcome = Run("nsITestSvc.giveTexts", "[]");
  ASSERT_EQ(200, outcome.status);
  // Only the first two of the five texts come back as null; the other three arrive as empty text.
  EXPECT_EQ("[null,null,\"\",\"\",\"\"]", outcome.json);
}

TEST_F(ResultTest, AnIIDComesBackAsItsInterfaceName) {
  mService->outIID = NS_GET_IID(nsITestSvc);
  CallOutcome outcome = Run("nsITestSvc.giveIID", "[]");
  EXPECT_EQ("\"nsITestSvc\"", outcome.json);
  // An ID that belongs to no known interface has no name to give back, so the call fails in rv
  // while the status stays 200.
  mService->outIID = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  outcome = Run("nsITestSvc.giveIID", "[]");
  EXPECT_EQ(200, outcome.status);
  EXPECT_TRUE(NS_FAILED(outcome.rv));
  mService->outIIDNull = true;
  outcome = Run("nsITestSvc.giveIID", "[]");
  // Having no IID at all is a failure, unlike a null text, which comes back as null.
  EXPECT_EQ(NS_ERROR_UNEXPECTED, outcome.rv);
}

TEST_F(ResultTest, ObjectsComeBackAsSessionKeysBagsOrNull) {
  // No object: null.
  CallOutcome outcome = Run("nsITestSvc.giveObject", "[]");
  ASSERT_EQ(200, outcome.status);
  uint16_t type = 0;
  outcome.result->GetDataType(&type);
  EXPECT_EQ(nsIDataType::VTYPE_EMPTY, type);
  // A property bag without serializer: the bag itself.
  nsCOMPtr<nsIWritablePropertyBag> bag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  bag->SetProperty(u"k"_ns, FromJson("1"));
  mService->outObject = bag;
  outcome = Run("nsITestSvc.giveBag", "[]");
  EXPECT_EQ(R"({"k":1})", outcome.json);
  // Anything else: its key in a new session of the request.
  mService->outObject = mService;
  outcome = Run("nsITestSvc.giveObject", "[]");
  ASSERT_EQ(200, outcome.status);
  // The JSON is the key in quotes; substr drops the first and last character to leave the bare
  // key.
  EXPECT_TRUE(IsSessionKey(outcome.json.substr(1, outcome.json.size() - 2))) << outcome.json;
  EXPECT_TRUE(mRequest->mSessionCreated);
  EXPECT_TRUE(mRequest->mSession);
  // The same object gets the same key again.
  EXPECT_EQ(outcome.json, Run("nsITestSvc.giveObject", "[]").json);
  // The service holds a reference to itself through outObject. Clearing it breaks the cycle, which
  // would otherwise keep the service alive after the test.
  mService->outObject = nullptr;
}

TEST_F(ResultTest, InterfaceIsResultsUseTheReturnedIID) {
  mService->outObject = FromJson("3");
  mService->outIID = NS_GET_IID(nsIVariant);
  CallOutcome outcome = Run("nsITestSvc.giveTyped", "[]");
  ASSERT_EQ(200, outcome.status);
  // The returned IID decides how the object is written: as an nsIVariant it is its value, 3, and
  // not a session key.
  EXPECT_EQ("[\"nsIVariant\",3]", outcome.json);
  // Kept in the session as the interface the method named.
  mService->outObject = mService;
  mService->outIID = NS_GET_IID(nsITestSvc);
  outcome = Run("nsITestSvc.giveTyped", "[]");
  ASSERT_EQ(200, outcome.status);
  ASSERT_EQ(NS_OK, outcome.rv);
  const size_t quote = outcome.json.find("\"@");
  ASSERT_NE(std::string::npos, quote) << outcome.json;
  nsCOMPtr<nsIVariant> held;
  // Skips the opening quote and takes 17 characters, the "@" and 16 digits, which is the form in
  // which the session knows the object.
  mRequest->mSession->Get(NS_ConvertUTF8toUTF16(outcome.json.substr(quote + 1, 17).c_str()),
                          getter_AddRefs(held));
  ASSERT_TRUE(held);
  nsIID* iid = nullptr;
  nsCOMPtr<nsISupports> object;
  ASSERT_EQ(NS_OK, held->GetAsInterface(&iid, getter_AddRefs(object)));
  EXPECT_TRUE(iid->Equals(NS_GET_IID(nsITestSvc)));
  // GetAsInterface hands out an allocated copy of the IID that the caller must free; the object is
  // released by its nsCOMPtr.
  NS_Free(iid);
  mService->outObject = nullptr;
}

TEST_F(ResultTest, ArraysComeBackAsVariantArrays) {
  CallOutcome outcome = Run("nsITestSvc.giveShorts", "[]");
  // With no elements set the result is an empty array, not null.
  EXPECT_EQ("[]", outcome.json);
  mService->outShorts = {1, -2, 3};
  outcome = Run("nsITestSvc.giveShorts", "[]");
  ASSERT_EQ(200, outcome.status);
  EXPECT_EQ("[1,-2,3]", outcome.json);
  uint16_t type = 0;
  nsIID iid;
  uint32_t count = 0;
  void* data = nullptr;
  ASSERT_EQ(NS_OK, outcome.result->GetAsArray(&type, &iid, &count, &data));
  // The array keeps the method's own element type instead of becoming an array of variants.
  // GetAsArray gives the caller a copy, and for plain numbers one NS_Free is enough.
  EXPECT_EQ(nsIDataType::VTYPE_INT16, type);
  NS_Free(data);
  mService->outDoubles = {0.5, 1e300, -3};
  outcome = Run("nsITestSvc.giveDoubles", "[]");
  // Whole doubles keep a decimal part, so -3 is written as -3.0 and stays distinct from an
  // integer.
  EXPECT_EQ("[0.5,1e+300,-3.0]", outcome.json);
  mService->outStrings = {"a", "b\xc3\xa9"};
  outcome = Run("nsITestSvc.giveStrings", "[]");
  EXPECT_EQ("[\"a\",\"b\xc3\xa9\"]", outcome.json);
}

TEST_F(ResultTest, ObjectArraysComeBackAsVariantsEachOnce) {
  RefPtr<TestSvc> peer = new TestSvc();
  mService->outObjects.emplace_back(peer.get());
  mService->outObjects.emplace_back(nullptr);
  CallOutcome outcome = Run("nsITestSvc.giveObjects", "[]");
  ASSERT_EQ(200, outcome.status);
  ASSERT_EQ(NS_OK, outcome.rv);
  // The key, then null.
  ASSERT_GT(outcome.json.size(), 20u);
  // A full answer has 26 characters: three up to the "@", 16 digits, the closing quote and the six
  // of ",null]". The length check above keeps both substr calls in range.
  EXPECT_EQ("[\"@", outcome.json.substr(0, 3));
  EXPECT_EQ(",null]", outcome.json.substr(outcome.json.size() - 6));
  // Held by the session and by the test, one reference each: nothing
  // leaked or released twice.
  mService->outObjects.clear();
  // Drops the old result, so that a reference it might still hold is not counted below.
  outcome = CallOutcome();
  nsCOMPtr<nsIWebserverSession> session = mRequest->mSession;
  ASSERT_TRUE(session);
  peer->AddRef();
  // AddRef raises the count to 3 and Release returns what remains: 2, for peer and the session. A
  // leak would give more, a double release less.
  EXPECT_EQ(2u, peer->Release());
}

TEST_F(ResultTest, InOutParametersStartFromZero) {
  CallOutcome outcome = Run("nsITestSvc.twice", "[20]");
  EXPECT_EQ("1", outcome.json);
  // The 20 from the caller does not reach the method, which sees 0 as the starting value.
  EXPECT_EQ(0, mService->in.i32);
}

}  // namespace
