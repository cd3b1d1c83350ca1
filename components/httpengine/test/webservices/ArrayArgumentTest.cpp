// Array in-parameters: counts, shared sizes, element conversions.
#include <cmath>
#include <limits>

#include "WebservicesTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIWritablePropertyBag.h"
#include "nsVariant.h"

namespace {

// JSON cannot choose the element type of an array, so these helpers build typed variant arrays by
// hand for the conversion tests.
class ArrayArgumentTest : public WebservicesTest {
 protected:
  // Calls `method` with one argument: a variant array of `type`.
  template <class T>
  CallOutcome CallWithArray(const char* method, uint16_t type, std::vector<T> values) {
    // SetAsArray takes an untyped pointer, so nothing checks that T has the layout of `type`; the
    // caller must pair them correctly. The variant stays alive here until the call is over, since
    // it is passed on as a plain pointer.
    nsCOMPtr<nsIWritableVariant> array = new nsVariant();
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a CallOutcome.
    EXPECT_EQ(NS_OK, array->SetAsArray(type, nullptr, uint32_t(values.size()), values.data()));
    return CallWithArguments(method, {array.get()});
  }
  // Wraps the arguments, one entry per parameter, in the outer array of nsIVariant that CallWith
  // is given. `raw` holds no references, so the caller must keep the variants alive.
  CallOutcome CallWithArguments(const char* method, std::vector<nsIVariant*> raw) {
    nsCOMPtr<nsIWritableVariant> args = new nsVariant();
    EXPECT_EQ(NS_OK, args->SetAsArray(nsIDataType::VTYPE_INTERFACE_IS, &NS_GET_IID(nsIVariant),
                                      uint32_t(raw.size()), raw.data()));
    return CallWith(method, args, Provider());
  }
};

TEST_F(ArrayArgumentTest, JsonArraysOfNumbersReachEveryNumericElementType) {
  const struct {
    const char* method;
    const char* args;
    std::vector<int64_t> integers;
    std::vector<double> reals;
  } cases[] = {
      {"nsITestSvc.takeShorts", "[[1, -2, 300]]", {1, -2, 300}, {}},
      {"nsITestSvc.takeLongs", "[[70000, -1]]", {70000, -1}, {}},
      {"nsITestSvc.takeBytes", "[[0, 255]]", {0, 255}, {}},
      {"nsITestSvc.takeDoubles", "[[0.5, 2]]", {}, {0.5, 2}},
      {"nsITestSvc.takeFloats", "[[0.25, -1]]", {}, {0.25, -1}},
  };
  for (const auto& c : cases) {
    // Each row compares both vectors and expects the one for the other kind of number to be empty.
    // Without clearing, the integers of takeBytes would still be there for the takeDoubles row.
    mService->integers.clear();
    mService->reals.clear();
    CallOutcome outcome = Run(c.method, c.args);
    ASSERT_EQ(200, outcome.status) << c.method;
    ASSERT_EQ(NS_OK, outcome.rv) << c.method;
    EXPECT_EQ(c.integers, mService->integers) << c.method;
    EXPECT_EQ(c.reals, mService->reals) << c.method;
  }
  // One element that the variant cannot read as a number.
  CallOutcome outcome = Run("nsITestSvc.takeLongs", R"([[1, "x", 3]])");
  EXPECT_EQ(400, outcome.status);
}

TEST_F(ArrayArgumentTest, EmptyArraysArriveAsNullWithSizeZero) {
  for (const char* args : {"[[]]"}) {
    // Starting from 9 and false shows that the 0 and the null were delivered by the call.
    mService->count = 9;
    mService->arrayWasNull = false;
    CallOutcome outcome = Run("nsITestSvc.takeShorts", args);
    ASSERT_EQ(200, outcome.status) << args;
    EXPECT_EQ(0u, mService->count) << args;
    EXPECT_TRUE(mService->arrayWasNull) << args;
  }
}

TEST_F(ArrayArgumentTest, ArraysSharingOneSizeMustAgree) {
  // Both arrays are described by one size parameter, so with lengths 2 and 1 a callee that trusts
  // the size would read past the shorter one. An empty array counts as length 0 and not as
  // omitted, so it agrees only with another empty one.
  const struct {
    const char* args;
    uint16_t status;
    uint32_t count;
  } cases[] = {
      {"[[1, 2], [3, 4]]", 200, 2}, {"[[1, 2], [3]]", 400, 0}, {"[[1, 2], []]", 400, 0},
      {"[[], []]", 200, 0},         {"[[], [1]]", 400, 0},
  };
  for (const auto& c : cases) {
    mService->called.clear();
    CallOutcome outcome = Run("nsITestSvc.takePair", c.args);
    EXPECT_EQ(c.status, outcome.status) << c.args;
    if (c.status == 200) {
      EXPECT_EQ(c.count, mService->count) << c.args;
    } else {
      EXPECT_EQ("", mService->called) << c.args;
    }
  }
  // The contents are checked apart from the sizes, to show that neither array takes the other's
  // place.
  Run("nsITestSvc.takePair", "[[5, 6], [7, 8]]");
  EXPECT_EQ((std::vector<int64_t>{5, 6}), mService->integers);
  EXPECT_EQ((std::vector<int16_t>{7, 8}), mService->second);
}

TEST_F(ArrayArgumentTest, BytesMayBeGivenAsEightBitText) {
  for (uint16_t type :
       {nsIDataType::VTYPE_CSTRING, nsIDataType::VTYPE_UTF8STRING, nsIDataType::VTYPE_CHAR_STR}) {
    nsCOMPtr<nsIWritableVariant> text = new nsVariant();
    // The setter decides which string type the variant reports, so each pass sends the same text
    // in another form.
    if (type == nsIDataType::VTYPE_CSTRING) text->SetAsACString("AB"_ns);
    if (type == nsIDataType::VTYPE_UTF8STRING) text->SetAsAUTF8String("AB"_ns);
    if (type == nsIDataType::VTYPE_CHAR_STR) text->SetAsString("AB");
    CallOutcome outcome = CallWithArguments("nsITestSvc.takeBytes", {text.get()});
    ASSERT_EQ(200, outcome.status) << type;
    // The bytes are the two letters alone; the terminating NUL is not counted.
    EXPECT_EQ((std::vector<int64_t>{0x41, 0x42}), mService->integers);
    EXPECT_EQ(2u, mService->count);
    // Text stands for bytes only, so an array of 16-bit elements refuses it.
    outcome = CallWithArguments("nsITestSvc.takeShorts", {text.get()});
    EXPECT_EQ(400, outcome.status) << type;
  }
}

TEST_F(ArrayArgumentTest, ElementsOfAnotherWidthAreConvertedByValue) {
  // The byte 255 is read as -1 under VTYPE_INT8, and converting -1 to an unsigned byte gives 255
  // again.
  CallOutcome outcome =
      CallWithArray<uint8_t>("nsITestSvc.takeBytes", nsIDataType::VTYPE_INT8, {255, 1});
  ASSERT_EQ(200, outcome.status);
  EXPECT_EQ((std::vector<int64_t>{255, 1}), mService->integers);

  // Integers of a wider type are cut to the low bits and not refused: 70000 - 65536 = 4464.
  outcome = CallWithArray<int32_t>("nsITestSvc.takeShorts", nsIDataType::VTYPE_INT32, {70000, -1});
  ASSERT_EQ(200, outcome.status);
  EXPECT_EQ((std::vector<int64_t>{4464, -1}), mService->integers);

  // Fractions are cut toward zero, so 255.5 still fits a byte as 255.
  outcome = CallWithArray<double>("nsITestSvc.takeBytes", nsIDataType::VTYPE_DOUBLE, {2.9, 255.5});
  ASSERT_EQ(200, outcome.status);
  EXPECT_EQ((std::vector<int64_t>{2, 255}), mService->integers);

  // A boolean is a test for nonzero and not a cut to an integer, which would turn 0.5 into false.
  outcome = CallWithArray<double>("nsITestSvc.takeBools", nsIDataType::VTYPE_DOUBLE, {0.0, 0.5});
  ASSERT_EQ(200, outcome.status);
  EXPECT_EQ((std::vector<bool>{false, true}), mService->bools);

  // 0.1 is rounded to the nearest float, so the expected value makes the same trip through float.
  // 1e300 is beyond the float range and becomes infinity; the refusal of large values concerns
  // integer targets only.
  outcome = CallWithArray<double>("nsITestSvc.takeFloats", nsIDataType::VTYPE_DOUBLE, {0.1, 1e300});
  ASSERT_EQ(200, outcome.status);
  EXPECT_EQ(double(0.1f), mService->reals[0]);
  EXPECT_TRUE(std::isinf(mService->reals[1]));

  // Widening is exact but does not bring back the digits lost in the float, so the result is
  // double(0.1f) and not 0.1.
  outcome = CallWithArray<float>("nsITestSvc.takeDoubles", nsIDataType::VTYPE_FLOAT, {0.1f});
  ASSERT_EQ(200, outcome.status);
  EXPECT_EQ(double(0.1f), mService->reals[0]);

  // -1 wraps modulo 2^64 to the largest unsigned value.
  outcome = CallWithArray<int64_t>("nsITestSvc.takeUint64s", nsIDataType::VTYPE_INT64, {-1});
  ASSERT_EQ(200, outcome.status);
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), mService->unsignedIntegers[0]);
}

// A float or double that has no value in the integer type is refused rather
// than converted into whatever the processor makes of it.
TEST_F(ArrayArgumentTest, FloatingElementsOutOfRangeAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The range is judged after the fraction is cut: 2147483647.9 becomes 2147483647 and fits,
  // 2147483648.0 does not, and -0.5 becomes 0 for a byte while -1.0 is refused.
  // 1.8446744073709552e19 is 2^64 itself, and the accepted value is the nearest double below it,
  // 2^64 - 2048. NaN needs its own rows because every ordered comparison with it is false, so it
  // slips through a check that only looks for values outside the bounds.
  const struct {
    const char* method;
    std::vector<double> values;
    uint16_t status;
  } cases[] = {
      {"nsITestSvc.takeLongs", {2147483647.9}, 200},
      {"nsITestSvc.takeLongs", {-2147483648.9}, 200},
      {"nsITestSvc.takeLongs", {2147483648.0}, 400},
      {"nsITestSvc.takeLongs", {1e20}, 400},
      {"nsITestSvc.takeLongs", {nan}, 400},
      {"nsITestSvc.takeShorts", {-inf}, 400},
      {"nsITestSvc.takeBytes", {-1.0}, 400},
      {"nsITestSvc.takeBytes", {-0.5}, 200},
      {"nsITestSvc.takeUint64s", {1.8446744073709552e19}, 400},
      {"nsITestSvc.takeUint64s", {1.8446744073709550e19}, 200},
      {"nsITestSvc.takeUint64s", {nan}, 400},
  };
  for (const auto& c : cases) {
    CallOutcome outcome =
        CallWithArray<double>(c.method, nsIDataType::VTYPE_DOUBLE, std::vector<double>(c.values));
    EXPECT_EQ(c.status, outcome.status) << c.method << " " << c.values[0];
  }
}

TEST_F(ArrayArgumentTest, StringArraysConvertBetweenNarrowAndWide) {
  CallOutcome outcome = Run("nsITestSvc.takeStrings", R"([["a", "\u00e9"]])");
  ASSERT_EQ(200, outcome.status);
  // Narrow strings are UTF-8, so the one letter arrives as two bytes.
  EXPECT_EQ((std::vector<std::string>{"a", "\xc3\xa9"}), mService->texts);

  // A null element stays null, which the service records as "<null>", and does not become an empty
  // string.
  outcome = CallWithArray<const char16_t*>("nsITestSvc.takeStrings", nsIDataType::VTYPE_WCHAR_STR,
                                           {u"\u00e9", nullptr});
  ASSERT_EQ(200, outcome.status);
  EXPECT_EQ((std::vector<std::string>{"\xc3\xa9", "<null>"}), mService->texts);

  // Here the narrow elements are read as UTF-8 on the way to wide strings; the service records
  // wide strings in `texts` as UTF-8 again.
  outcome = CallWithArray<const char*>("nsITestSvc.takeWStrings", nsIDataType::VTYPE_CHAR_STR,
                                       {"\xc3\xa9", "b"});
  ASSERT_EQ(200, outcome.status);
  EXPECT_EQ((std::vector<std::string>{"\xc3\xa9", "b"}), mService->texts);

  outcome = CallWithArray<const char*>("nsITestSvc.takeStrings", nsIDataType::VTYPE_CHAR_STR,
                                       {"x", nullptr});
  ASSERT_EQ(200, outcome.status);
  EXPECT_EQ((std::vector<std::string>{"x", "<null>"}), mService->texts);

  // Numbers are not turned into text, although numeric element types convert among themselves.
  outcome = CallWithArray<int32_t>("nsITestSvc.takeStrings", nsIDataType::VTYPE_INT32, {1});
  EXPECT_EQ(400, outcome.status);
}

TEST_F(ArrayArgumentTest, ArraysThatCannotBePassedAreRefused) {
  // IIDs: only an empty array passes.
  CallOutcome outcome = Run("nsITestSvc.takeIIDs", R"([["nsISupports"]])");
  EXPECT_EQ(400, outcome.status);
  // With no element to convert, the empty array goes through.
  outcome = Run("nsITestSvc.takeIIDs", "[[]]");
  EXPECT_EQ(NS_OK, outcome.rv);
  // A signed size parameter.
  outcome = Run("nsITestSvc.takeSignedSize", "[[1]]");
  EXPECT_EQ(400, outcome.status);
  // An in array sized by an out value, an out array sized by an in value:
  // refused before the method runs.
  for (const char* method : {"nsITestSvc.inSizedByOut", "nsITestSvc.outSizedByIn"}) {
    mService->called.clear();
    outcome = Run(method, "[[1, 2]]");
    // This refusal comes as a failing rv under status 200, unlike the 400 for an argument that the
    // caller got wrong.
    EXPECT_EQ(200, outcome.status) << method;
    EXPECT_EQ(NS_ERROR_FAILURE, outcome.rv) << method;
    EXPECT_EQ("", mService->called) << method;
  }
  // An array of variants with a null element.
  nsCOMPtr<nsIWritableVariant> args = new nsVariant();
  nsCOMPtr<nsIWritableVariant> inner = new nsVariant();
  nsCOMPtr<nsIVariant> one = FromJson("\"a\"");
  // The null stands behind a good element, so the check has to reach past the first one.
  nsISupports* elements[] = {one, nullptr};
  ASSERT_EQ(NS_OK, inner->SetAsArray(nsIDataType::VTYPE_INTERFACE, nullptr, 2, elements));
  outcome = CallWithArguments("nsITestSvc.takeStrings", {inner.get()});
  EXPECT_EQ(400, outcome.status);
}

TEST_F(ArrayArgumentTest, ObjectArraysTakeSessionKeysAndEmptyNames) {
  // Put the service itself into the session through a call's result.
  mService->outObject = mService;
  CallOutcome outcome = Run("nsITestSvc.giveObject", "[]");
  ASSERT_EQ(200, outcome.status);
  // The result is the key as a quoted JSON string, and this strips the two quotes. On an empty
  // result substr would throw.
  std::string key = outcome.json.substr(1, outcome.json.size() - 2);
  outcome = Run("nsITestSvc.takeObjects", "[[\"\", \"" + key + "\"]]");
  ASSERT_EQ(200, outcome.status);
  ASSERT_EQ(2u, mService->objects.size());
  // The empty name gives a null object and keeps its place, so the service stays at index 1.
  EXPECT_FALSE(mService->objects[0]);
  // The cast goes through nsITestSvc to name one definite nsISupports base, as pointers to the
  // same object can differ between its interfaces.
  EXPECT_EQ(static_cast<nsISupports*>(static_cast<nsITestSvc*>(mService.get())),
            mService->objects[1].get());
  // A key whose object lacks the element interface is refused: the callee
  // would read it as that interface.
  nsCOMPtr<nsIWritablePropertyBag> bag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  nsAutoCString bagKey;
  // The bag is registered with the provider that the calls use, so its key is known there and the
  // refusal below is about its interface alone.
  ASSERT_EQ(NS_OK, Provider()->RegisterSupports(bag, NS_GET_IID(nsIPropertyBag), bagKey));
  mService->called.clear();
  outcome = Run("nsITestSvc.takeObjects", "[[\"" + std::string(bagKey.get()) + "\"]]");
  EXPECT_EQ(400, outcome.status);
  // The same key given in a C string array instead of JSON must meet the same check.
  outcome = CallWithArray<const char*>("nsITestSvc.takeObjects", nsIDataType::VTYPE_CHAR_STR,
                                       {bagKey.get()});
  EXPECT_EQ(400, outcome.status);
  // Covers both calls above, as `called` was cleared before the first.
  EXPECT_EQ("", mService->called);
  // A name the provider does not know is a wrong argument.
  outcome = Run("nsITestSvc.takeObjects", R"([["@ffffffffffffffff"]])");
  EXPECT_EQ(400, outcome.status);
  // The service holds a counted reference to itself in `objects`, and outObject points to it as
  // well. Both are dropped so that this cycle does not keep it alive after the test.
  mService->objects.clear();
  mService->outObject = nullptr;
}

}  // namespace
