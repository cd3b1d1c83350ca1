// In-parameters of every type, given and omitted, as the callee receives
// them.
#include "WebservicesTestSupport.h"
#include "nsVariant.h"

namespace {

// The callee leaves what it received in mService, and the tests read it there after Run has sent a
// target and a JSON array of arguments.
class ArgumentTest : public WebservicesTest {};

TEST_F(ArgumentTest, EveryNumberArrivesAsItsDeclaredType) {
  // The values need the width or sign of their types: -70000 does not fit 16 bits, -5000000000
  // does not fit 32, and 4000000000 is too large for a signed 32-bit number. 1.5 and -2.25 are
  // exact in binary, so they can be compared without a tolerance.
  CallOutcome outcome = Run("nsITestSvc.takeNumbers",
                            "[-2, -70000, -5000000000, 255, 65535, 4000000000,"
                            " 9000000000000000000, 1.5, -2.25, true]");
  ASSERT_EQ(200, outcome.status);
  ASSERT_EQ(NS_OK, outcome.rv);
  EXPECT_EQ(-2, mService->in.i16);
  EXPECT_EQ(-70000, mService->in.i32);
  EXPECT_EQ(-5000000000, mService->in.i64);
  EXPECT_EQ(255, mService->in.u8);
  EXPECT_EQ(65535, mService->in.u16);
  EXPECT_EQ(4000000000u, mService->in.u32);
  EXPECT_EQ(9000000000000000000u, mService->in.u64);
  EXPECT_EQ(1.5f, mService->in.f);
  EXPECT_EQ(-2.25, mService->in.d);
  EXPECT_TRUE(mService->in.b);
}

TEST_F(ArgumentTest, OmittedOptionalNumbersAreZero) {
  // A value left in the service must not stand in for the omitted argument. The result is ten
  // times the first argument plus the second, so 4 and an omitted second give 4 * 10 + 0 = 40.
  mService->in.i32 = 99;
  CallOutcome outcome = Run("nsITestSvc.optionalTail", "[4]");
  EXPECT_EQ("40", outcome.json);
}

TEST_F(ArgumentTest, NumbersTheVariantCannotConvertAreRefused) {
  // The arguments follow the order of the fields checked in the test above, and each row has a
  // single bad one among zeros, so the refusal can only come from that one. A single 70000 for an
  // int16 is refused, whereas an element of an int32 array is cut to the narrower width.
  const char* cases[] = {
      "[70000, 0, 0, 0, 0, 0, 0, 0, 0, false]",  // int16 overflow
      "[0, 0, 0, 256, 0, 0, 0, 0, 0, false]",    // octet overflow
      "[0, 0, 0, -1, 0, 0, 0, 0, 0, false]",     // negative octet
      "[0, 0, 0, 0, 0, 0, 0, 0, \"x\", false]",  // text for a double
      "[0, 0, 0, 0, 0, 0, 0, 0, 0, {}]",         // an object for a boolean
  };
  for (const char* args : cases) {
    mService->called.clear();
    CallOutcome outcome = Run("nsITestSvc.takeNumbers", args);
    EXPECT_EQ(400, outcome.status) << args;
    // An empty name shows that the refusal came before the callee ran, not from the callee.
    EXPECT_EQ("", mService->called) << args;
  }
}

TEST_F(ArgumentTest, TextsArriveInEveryStringForm) {
  CallOutcome outcome =
      Run("nsITestSvc.takeTexts", R"(["c", "w\u00e9", "u\u00e9", "a", "\u00e9t\u00e9"])");
  ASSERT_EQ(200, outcome.status);
  EXPECT_EQ("c", mService->s);
  EXPECT_EQ(u"w\u00e9", mService->ws);
  EXPECT_EQ("u\xc3\xa9", mService->utf8);
  EXPECT_EQ("a", mService->cs);
  EXPECT_EQ(u"\u00e9t\u00e9", mService->as);
}

TEST_F(ArgumentTest, ATextWithANulIsRefusedWhereTheParameterEndsAtNul) {
  // Of the first text, a parameter that ends at NUL would show the callee only "01001-22136", so
  // the whole call is refused rather than the text cut. The rule holds for elements of string
  // arrays too.
  const struct {
    const char* target;
    const char* args;
    uint16_t status;
  } cases[] = {
      {"nsITestSvc.takeTexts", R"(["01001-22136\u0000../x", "w", "u", "c", "a"])", 400},
      {"nsITestSvc.takeTexts", R"(["s", "w\u0000x", "u", "c", "a"])", 400},
      {"nsITestSvc.takeStrings", R"([["ok", "a\u0000b"]])", 400},
      {"nsITestSvc.takeWStrings", R"([["\u0000"]])", 400},
      // Counted strings carry the NUL whole.
      {"nsITestSvc.takeTexts", R"(["s", "w", "u\u0000x", "c\u0000x", "a\u0000x"])", 200},
  };
  for (const auto& c : cases) {
    mService->called.clear();
    CallOutcome outcome = Run(c.target, c.args);
    EXPECT_EQ(c.status, outcome.status) << c.args;
    // The callee must have run exactly when the status is 200.
    EXPECT_EQ(c.status == 200, !mService->called.empty()) << c.args;
  }
  // These read what the last row left in the service, so the accepted row has to stay last. The
  // explicit length 3 is needed because a plain literal would end at its NUL and compare as "u".
  EXPECT_EQ(std::string("u\0x", 3), mService->utf8);
  EXPECT_EQ(std::u16string(u"a\0x", 3), mService->as);
}

TEST_F(ArgumentTest, OmittedParametersAreZeroEmptyOrNullNeverMissing) {
  // Fields are given other values first, so that a zero, false or null afterwards was delivered by
  // the call and is not just what the service started with.
  mService->in.i64 = 7, mService->in.d = 7, mService->in.b = true;
  mService->iid = NS_GET_IID(nsITestSvc);
  mService->object = mService;
  mService->count = 7;
  CallOutcome outcome = Run("nsITestSvc.takeOptional", "[1]");
  ASSERT_EQ(200, outcome.status);
  ASSERT_EQ(NS_OK, outcome.rv);
  EXPECT_EQ(1, mService->in.i32);
  EXPECT_EQ(0, mService->in.i64);
  EXPECT_EQ(0.0, mService->in.d);
  EXPECT_FALSE(mService->in.b);
  EXPECT_EQ("", mService->s);
  EXPECT_EQ(u"", mService->ws);
  EXPECT_EQ(u"", mService->as);
  EXPECT_EQ("", mService->cs);
  EXPECT_TRUE(mService->iid.Equals(nsIID{}));
  EXPECT_FALSE(mService->object);
  EXPECT_EQ(0u, mService->count);
  // An omitted array comes as a null pointer together with the size 0 checked above.
  EXPECT_TRUE(mService->arrayWasNull);
}

TEST_F(ArgumentTest, ARequiredArgumentLeftOutIsRefused) {
  // Only the first of five texts is given, and the other four are not optional.
  CallOutcome outcome = Run("nsITestSvc.takeTexts", R"(["only"])");
  EXPECT_EQ(400, outcome.status);
  EXPECT_EQ("", mService->called);
}

TEST_F(ArgumentTest, ByteArraysAreTakenAsRawBytesByEightBitStrings) {
  // JSON has no byte array, so the arguments are built by hand as variants.
  nsCOMPtr<nsIWritableVariant> bytes = new nsVariant();
  // The zero in the middle shows that the array's count sets the length of the string, not a
  // terminator.
  const uint8_t data[] = {0x41, 0x00, 0x42};
  ASSERT_EQ(NS_OK,
            bytes->SetAsArray(nsIDataType::VTYPE_UINT8, nullptr, 3, const_cast<uint8_t*>(data)));
  nsCOMPtr<nsIWritableVariant> args = new nsVariant();
  nsCOMPtr<nsIVariant> s = FromJson("\"s\""), w = FromJson("\"w\""), a = FromJson("\"a\"");
  // These are plain pointers without references; the nsCOMPtr variables own the variants and stay
  // in scope through both calls.
  nsIVariant* elements[] = {s, w, bytes, bytes, a};
  ASSERT_EQ(NS_OK, args->SetAsArray(nsIDataType::VTYPE_INTERFACE_IS, &NS_GET_IID(nsIVariant), 5,
                                    elements));
  CallOutcome outcome = CallWith("nsITestSvc.takeTexts", args, Provider());
  ASSERT_EQ(200, outcome.status);
  EXPECT_EQ(std::string("A\0B", 3), mService->utf8);
  EXPECT_EQ(std::string("A\0B", 3), mService->cs);

  // Other element types are no bytes.
  nsCOMPtr<nsIWritableVariant> longs = new nsVariant();
  const int32_t numbers[] = {1, 2};
  ASSERT_EQ(NS_OK,
            longs->SetAsArray(nsIDataType::VTYPE_INT32, nullptr, 2, const_cast<int32_t*>(numbers)));
  elements[2] = longs;
  elements[3] = longs;
  // The argument list is built anew so that it takes in the two replaced elements.
  args = new nsVariant();
  ASSERT_EQ(NS_OK, args->SetAsArray(nsIDataType::VTYPE_INTERFACE_IS, &NS_GET_IID(nsIVariant), 5,
                                    elements));
  outcome = CallWith("nsITestSvc.takeTexts", args, Provider());
  EXPECT_EQ(400, outcome.status);
}

TEST_F(ArgumentTest, IIDsAreGivenAsTextOrByInterfaceName) {
  // The hexadecimal rows spell out this interface's IID, so they must change together with its
  // declaration.
  const nsIID kTestSvc = NS_GET_IID(nsITestSvc);
  const struct {
    const char* text;
    uint16_t status;
    nsresult rv;
    nsIID expected;
  } cases[] = {
      {"{e1ddaa46-889d-4083-87bd-d58876dc2f03}", 200, NS_OK, kTestSvc},
      {"e1ddaa46-889d-4083-87bd-d58876dc2f03", 200, NS_OK, kTestSvc},
      {"{E1DDAA46-889D-4083-87BD-D58876DC2F03}", 200, NS_OK, kTestSvc},
      {"nsITestSvc", 200, NS_OK, kTestSvc},
      {"nsISupports", 200, NS_OK, NS_GET_IID(nsISupports)},
      // A brace without its partner makes the text a name, which is unknown.
      {"{e1ddaa46-889d-4083-87bd-d58876dc2f03", 400, NS_OK, {}},
      {"nsINothing", 400, NS_OK, {}},
  };
  for (const auto& c : cases) {
    // Several rows in a row expect the same IID, so without this reset a call that delivered
    // nothing would pass on the value of the row before. Refused rows expect the IID to stay
    // empty.
    mService->iid = nsIID{};
    CallOutcome outcome = Run("nsITestSvc.takeIID", std::string("[\"") + c.text + "\"]");
    EXPECT_EQ(c.status, outcome.status) << c.text;
    // Only success or failure is compared, not the exact code. A refused argument shows in the
    // status, while rv remains a success.
    EXPECT_EQ(NS_SUCCEEDED(c.rv), NS_SUCCEEDED(outcome.rv)) << c.text;
    EXPECT_TRUE(mService->iid.Equals(c.expected)) << c.text;
  }
}

TEST_F(ArgumentTest, InterfaceParametersTakeVariantsBagsAndSessionObjects) {
  // nsIVariant: the argument itself.
  CallOutcome outcome = Run("nsITestSvc.takeVariant", "[12]");
  ASSERT_EQ(200, outcome.status);
  nsCOMPtr<nsIVariant> received = do_QueryInterface(mService->object);
  EXPECT_EQ("12", ToJson(received));
  // nsIPropertyBag: the object that the JSON object became.
  outcome = Run("nsITestSvc.takeBag", R"([{"a":1}])");
  ASSERT_EQ(200, outcome.status);
  nsCOMPtr<nsIPropertyBag> bag = do_QueryInterface(mService->object);
  // The query gives null for an object without the interface, so this proves that the callee got a
  // real property bag.
  EXPECT_TRUE(bag);
  // Another interface: an empty text or null gives a null object.
  mService->object = mService;
  outcome = Run("nsITestSvc.takeObject", R"([""])");
  EXPECT_EQ(200, outcome.status);
  EXPECT_FALSE(mService->object);
  // The call before left null here, so the field is filled again; otherwise the next null would
  // prove nothing.
  mService->object = mService;
  outcome = Run("nsITestSvc.takeObject", "[null]");
  EXPECT_EQ(200, outcome.status);
  EXPECT_FALSE(mService->object);
  // A key the session does not know.
  outcome = Run("nsITestSvc.takeObject", R"(["@0000000000000000"])");
  EXPECT_EQ(400, outcome.status);
}

TEST_F(ArgumentTest, InterfaceIsParametersNeedAnEarlierInIID) {
  // The IID argument tells which interface the object after it must have: named nsIVariant, it
  // lets the 5 through as a variant.
  CallOutcome outcome = Run("nsITestSvc.takeTyped", R"(["nsIVariant", 5])");
  ASSERT_EQ(200, outcome.status);
  EXPECT_TRUE(mService->iid.Equals(NS_GET_IID(nsIVariant)));
  EXPECT_EQ("5", ToJson(nsCOMPtr<nsIVariant>(do_QueryInterface(mService->object))));

  // Here the object comes before its IID, and in the next call the IID is an out value that does
  // not exist until the method has run. Neither leaves an interface to convert to, so both are
  // refused.
  outcome = Run("nsITestSvc.typedBeforeIID", R"([5, "nsIVariant"])");
  EXPECT_EQ(400, outcome.status);
  outcome = Run("nsITestSvc.typedFromOutIID", R"([5])");
  EXPECT_EQ(400, outcome.status);
}

}  // namespace
