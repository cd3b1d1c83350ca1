/*
 * Tests the variant, an object that holds one value of a changing type, through its setters,
 * converting getters, arrays, copies and clones. Two conversion tests are driven by tables in
 * which a row carries a setter lambda and the expected result, so a new conversion rule is mostly
 * a new row. Array contents are fetched into nsVariantArrayHolder, which owns its copy until it is
 * detached. A test that makes a variant hold itself has to empty it again, or the reference cycle
 * would keep it alive.
 */
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "DataTestSupport.h"
#include "nsHashPropertyBag.h"
#include "nsIArray.h"
#include "nsIPropertyBag.h"
#include "nsVariant.h"
#include "vemto/VariantUtils.h"

namespace {

using DT = nsIDataType;
using Setter = std::function<nsresult(nsIWritableVariant*)>;

// Returns null after a failed creation, since gtest's ASSERT macros cannot be used in a function
// that returns a value; the registration test checks for that.
nsCOMPtr<nsIWritableVariant> NewVariant(const char* aContract = NS_VEMTO_VARIANT_CONTRACTID) {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsIWritableVariant> v = do_CreateInstance(aContract, &rv);
  EXPECT_EQ(NS_OK, rv) << aContract;
  return v;
}

// Runs one setter on a fresh variant and reports a refused setter here, so that callers deal only
// with the value they asked for.
nsCOMPtr<nsIWritableVariant> Made(const Setter& aSet) {
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  EXPECT_EQ(NS_OK, aSet(v));
  return v;
}

// The order matters: a value serves as the index into kReads, so a new entry has to go into the
// same place in both. Bool has to stay last, because the static_assert derives the expected table
// size from it.
enum class Target { Int8, Int16, Int32, Int64, Uint8, Uint16, Uint32, Uint64, Float, Double, Bool };

// One read through the variant's getter for T, and the text of what came
// out (8-bit integers as numbers, reals with every digit).
template <class T, nsresult (nsIVariant::*kGet)(T*)>
nsresult Read(nsIVariant* v, std::string& aText) {
  T x{};
  // The getter is a template argument, so each instance is a plain function with one common
  // signature and fits into the kReads table.
  nsresult rv = (v->*kGet)(&x);
  // The text stays untouched after a failure, so rows that expect an error have nothing to
  // compare.
  if (NS_FAILED(rv)) return rv;
  if constexpr (std::is_same_v<T, bool>) {
    aText = x ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    char buf[64];
    // 17 significant digits tell any two doubles apart. 0.5 still prints as 0.5, but 0.1 would
    // print as 0.10000000000000001, so rows that read a real number need a value with an exact
    // binary form.
    snprintf(buf, sizeof buf, "%.17g", double(x));
    aText = buf;
  } else {
    // The unary plus promotes the small integer types to int before to_string picks its overload,
    // so an int8_t of -128 goes in as the number -128.
    aText = std::to_string(+x);
  }
  return rv;
}

// The reads in the order of Target.
constexpr nsresult (*kReads[])(nsIVariant*, std::string&) = {
    Read<int8_t, &nsIVariant::GetAsInt8>,     Read<int16_t, &nsIVariant::GetAsInt16>,
    Read<int32_t, &nsIVariant::GetAsInt32>,   Read<int64_t, &nsIVariant::GetAsInt64>,
    Read<uint8_t, &nsIVariant::GetAsUint8>,   Read<uint16_t, &nsIVariant::GetAsUint16>,
    Read<uint32_t, &nsIVariant::GetAsUint32>, Read<uint64_t, &nsIVariant::GetAsUint64>,
    Read<float, &nsIVariant::GetAsFloat>,     Read<double, &nsIVariant::GetAsDouble>,
    Read<bool, &nsIVariant::GetAsBool>,
};
// ReadAs indexes the table without a bounds check, so a table shorter than the enum must not
// build. Only the sizes are compared; matching the order is up to whoever edits either list.
static_assert(std::size(kReads) == size_t(Target::Bool) + 1);

// Reads the variant as aTarget and prints what came out, so one table column
// holds expectations of every numeric type.
nsresult ReadAs(nsIVariant* v, Target aTarget, std::string& aText) {
  return kReads[size_t(aTarget)](v, aText);
}

// One row of the number table: set fills a fresh variant, target picks the getter, and rv is the
// exact code the read has to return. The exact code matters because a read that drops a fraction
// also counts as a success.
struct NumberCase {
  const char* name;
  Setter set;
  Target target;
  nsresult rv;
  // Null in the rows where the read has to fail; the loop then skips the comparison.
  const char* value;  // what a successful read gives
};

TEST_F(DataObjectsTest, VariantIsRegisteredUnderBothContractsAndStartsEmpty) {
  for (const char* contract : {NS_VEMTO_VARIANT_CONTRACTID, NS_VARIANT_CONTRACTID}) {
    nsCOMPtr<nsIWritableVariant> v = NewVariant(contract);
    ASSERT_TRUE(v);
    uint16_t type = 0;
    // Starts false, so the true below has to come from the variant.
    bool writable = false;
    EXPECT_EQ(NS_OK, v->GetDataType(&type));
    EXPECT_EQ(DT::VTYPE_EMPTY, type);
    EXPECT_EQ(NS_OK, v->GetWritable(&writable));
    EXPECT_TRUE(writable);
  }
}

TEST_F(DataObjectsTest, VariantNumbersConvertWithinRangeAndFailOutsideIt) {
  // NaN lies in no range at all, so its row expects a conversion error and not the loss of
  // significance that a number too big for the target gives.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A value that fits gives NS_OK. 2.75 read as int32 is cut toward zero to 2 and still succeeds,
  // with a code that reports the lost fraction. 300 read as int8 is out of range and fails. The
  // 2^63 row guards a rounding trap: INT64_MAX turned into a double rounds up to exactly 2^63, so
  // a range check of the form value <= double(INT64_MAX) would let it through.
  const NumberCase cases[] = {
      {"int32 -128 to int8", [](auto v) { return v->SetAsInt32(-128); }, Target::Int8, NS_OK,
       "-128"},
      {"int32 300 to int8", [](auto v) { return v->SetAsInt32(300); }, Target::Int8,
       NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, nullptr},
      {"int32 -1 to uint32", [](auto v) { return v->SetAsInt32(-1); }, Target::Uint32,
       NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, nullptr},
      {"int16 -1 to int64", [](auto v) { return v->SetAsInt16(-1); }, Target::Int64, NS_OK, "-1"},
      {"uint16 65535 to int16", [](auto v) { return v->SetAsUint16(65535); }, Target::Int16,
       NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, nullptr},
      {"uint64 max to int64", [](auto v) { return v->SetAsUint64(UINT64_MAX); }, Target::Int64,
       NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, nullptr},
      {"uint64 max to uint64", [](auto v) { return v->SetAsUint64(UINT64_MAX); }, Target::Uint64,
       NS_OK, "18446744073709551615"},
      {"int64 min to int64", [](auto v) { return v->SetAsInt64(INT64_MIN); }, Target::Int64, NS_OK,
       "-9223372036854775808"},
      {"int64 min to int32", [](auto v) { return v->SetAsInt64(INT64_MIN); }, Target::Int32,
       NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, nullptr},
      {"int8 -5 to double", [](auto v) { return v->SetAsInt8(-5); }, Target::Double, NS_OK, "-5"},
      {"double 2.75 to int32", [](auto v) { return v->SetAsDouble(2.75); }, Target::Int32,
       NS_SUCCESS_LOSS_OF_INSIGNIFICANT_DATA, "2"},
      {"double -2.75 to int64", [](auto v) { return v->SetAsDouble(-2.75); }, Target::Int64,
       NS_SUCCESS_LOSS_OF_INSIGNIFICANT_DATA, "-2"},
      {"double 255 to uint8", [](auto v) { return v->SetAsDouble(255); }, Target::Uint8, NS_OK,
       "255"},
      {"double 256 to uint8", [](auto v) { return v->SetAsDouble(256); }, Target::Uint8,
       NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, nullptr},
      {"double 1e20 to int64", [](auto v) { return v->SetAsDouble(1e20); }, Target::Int64,
       NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, nullptr},
      {"double 2^63 to int64", [](auto v) { return v->SetAsDouble(9223372036854775808.0); },
       Target::Int64, NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, nullptr},
      {"double NaN to int32", [nan](auto v) { return v->SetAsDouble(nan); }, Target::Int32,
       NS_ERROR_CANNOT_CONVERT_DATA, nullptr},
      {"double 1e300 to float", [](auto v) { return v->SetAsDouble(1e300); }, Target::Float,
       NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, nullptr},
      {"double 0.5 to float", [](auto v) { return v->SetAsDouble(0.5); }, Target::Float, NS_OK,
       "0.5"},
      {"float 1.5 to double", [](auto v) { return v->SetAsFloat(1.5f); }, Target::Double, NS_OK,
       "1.5"},
      {"double 0.5 to bool", [](auto v) { return v->SetAsDouble(0.5); }, Target::Bool, NS_OK,
       "true"},
      {"int32 0 to bool", [](auto v) { return v->SetAsInt32(0); }, Target::Bool, NS_OK, "false"},
      {"bool true to int32", [](auto v) { return v->SetAsBool(true); }, Target::Int32, NS_OK, "1"},
      {"bool false to double", [](auto v) { return v->SetAsBool(false); }, Target::Double, NS_OK,
       "0"},
      // A char is an unsigned byte, whatever the compiler's char.
      {"char 0xE9 to uint8", [](auto v) { return v->SetAsChar('\xE9'); }, Target::Uint8, NS_OK,
       "233"},
      {"char 0xE9 to int32", [](auto v) { return v->SetAsChar('\xE9'); }, Target::Int32, NS_OK,
       "233"},
      {"char 0xE9 to int8", [](auto v) { return v->SetAsChar('\xE9'); }, Target::Int8,
       NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, nullptr},
      {"wchar euro to uint16", [](auto v) { return v->SetAsWChar(u'\u20AC'); }, Target::Uint16,
       NS_OK, "8364"},
      {"wchar euro to uint8", [](auto v) { return v->SetAsWChar(u'\u20AC'); }, Target::Uint8,
       NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, nullptr},
      {"text 42 to int32", [](auto v) { return v->SetAsAString(u"42"_ns); }, Target::Int32, NS_OK,
       "42"},
      {"text -1.5 to double", [](auto v) { return v->SetAsACString(" -1.5 "_ns); }, Target::Double,
       NS_OK, "-1.5"},
      {"text 1e3 to int32", [](auto v) { return v->SetAsAUTF8String("1e3"_ns); }, Target::Int32,
       NS_OK, "1000"},
      {"text +7 to uint8", [](auto v) { return v->SetAsString("+7"); }, Target::Uint8, NS_OK, "7"},
      {"text uint64 max", [](auto v) { return v->SetAsACString("18446744073709551615"_ns); },
       Target::Uint64, NS_OK, "18446744073709551615"},
      {"text 300 to uint8", [](auto v) { return v->SetAsACString("300"_ns); }, Target::Uint8,
       NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, nullptr},
      {"text -1 to uint16", [](auto v) { return v->SetAsWString(u"-1"); }, Target::Uint16,
       NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, nullptr},
      {"text true to bool", [](auto v) { return v->SetAsAString(u"true"_ns); }, Target::Bool, NS_OK,
       "true"},
      {"text abc to int32", [](auto v) { return v->SetAsAString(u"abc"_ns); }, Target::Int32,
       NS_ERROR_CANNOT_CONVERT_DATA, nullptr},
      {"text 12abc to double", [](auto v) { return v->SetAsACString("12abc"_ns); }, Target::Double,
       NS_ERROR_CANNOT_CONVERT_DATA, nullptr},
      {"text +-1 to int32", [](auto v) { return v->SetAsACString("+-1"_ns); }, Target::Int32,
       NS_ERROR_CANNOT_CONVERT_DATA, nullptr},
      {"text 0x10 to int32", [](auto v) { return v->SetAsACString("0x10"_ns); }, Target::Int32,
       NS_ERROR_CANNOT_CONVERT_DATA, nullptr},
      {"text inf to double", [](auto v) { return v->SetAsACString("inf"_ns); }, Target::Double,
       NS_ERROR_CANNOT_CONVERT_DATA, nullptr},
      {"empty text to double", [](auto v) { return v->SetAsACString(""_ns); }, Target::Double,
       NS_ERROR_CANNOT_CONVERT_DATA, nullptr},
      {"empty to int32", [](auto v) { return v->SetAsEmpty(); }, Target::Int32,
       NS_ERROR_CANNOT_CONVERT_DATA, nullptr},
      {"void to bool", [](auto v) { return v->SetAsVoid(); }, Target::Bool,
       NS_ERROR_CANNOT_CONVERT_DATA, nullptr},
      {"empty array to int32", [](auto v) { return v->SetAsEmptyArray(); }, Target::Int32,
       NS_ERROR_CANNOT_CONVERT_DATA, nullptr},
      {"ID to int32", [](auto v) { return v->SetAsID(NS_GET_IID(nsIVariant)); }, Target::Int32,
       NS_ERROR_CANNOT_CONVERT_DATA, nullptr},
      {"interface to int32", [](auto v) { return v->SetAsISupports(v); }, Target::Int32,
       NS_ERROR_CANNOT_CONVERT_DATA, nullptr},
  };
  // Text rows follow the same range rules once the text has been parsed: 1e3 read as int32 gives
  // 1000, and 300 read as uint8 is out of range. Spaces around the number and a leading plus are
  // accepted, while 12abc, +-1, 0x10, inf and empty text count as no number.
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIWritableVariant> v = Made(c.set);
    std::string text;
    EXPECT_EQ(c.rv, ReadAs(v, c.target, text));
    if (c.value) {
      // A C string compared with a std::string compares characters, not addresses.
      EXPECT_EQ(c.value, text);
    }
    v->SetAsEmpty();  // drops the self-reference of the interface row
  }
}

// One row of the text table. The single UTF-8 expectation serves the narrow, the wide and the
// allocating getters.
struct TextCase {
  const char* name;
  Setter set;
  const char* utf8;  // nullptr: reads as a void string
};

TEST_F(DataObjectsTest, VariantValuesReadAsTextInBothFamilies) {
  const nsID id = NS_GET_IID(nsIVariant);
  // The ID row points into this buffer, so it has to live as long as the table.
  char idText[nsID::kIDStringLength];
  id.ToProvidedString(idText);
  // Both families expect the same UTF-8: U+00E9 is C3 A9 and U+20AC is E2 82 AC, whether the value
  // went in as UTF-16 or as bytes. 0.1f widened to double is 0.10000000149011612, so its row needs
  // the float's own short text. The sized setters take the given number of units and ignore the
  // rest: 3 of abcdef gives abc.
  const TextCase cases[] = {
      {"int32", [](auto v) { return v->SetAsInt32(-7); }, "-7"},
      {"uint64", [](auto v) { return v->SetAsUint64(UINT64_MAX); }, "18446744073709551615"},
      {"double", [](auto v) { return v->SetAsDouble(0.1); }, "0.1"},
      {"float", [](auto v) { return v->SetAsFloat(0.1f); }, "0.1"},
      {"bool", [](auto v) { return v->SetAsBool(true); }, "true"},
      {"char", [](auto v) { return v->SetAsChar('A'); }, "A"},
      {"wchar", [](auto v) { return v->SetAsWChar(u'\u00E9'); }, "\xC3\xA9"},
      {"ID", [id](auto v) { return v->SetAsID(id); }, idText},
      {"AString non-ASCII", [](auto v) { return v->SetAsAString(u"h\u00E9 \u20AC"_ns); },
       "h\xC3\xA9 \xE2\x82\xAC"},
      {"ACString non-ASCII", [](auto v) { return v->SetAsACString("h\xC3\xA9 \xE2\x82\xAC"_ns); },
       "h\xC3\xA9 \xE2\x82\xAC"},
      {"DOMString", [](auto v) { return v->SetAsDOMString(u"dom"_ns); }, "dom"},
      {"wstring", [](auto v) { return v->SetAsWString(u"w\u00E9"); }, "w\xC3\xA9"},
      {"string with size", [](auto v) { return v->SetAsStringWithSize(3, "abcdef"); }, "abc"},
      {"wstring with size", [](auto v) { return v->SetAsWStringWithSize(2, u"xyz"); }, "xy"},
      {"empty", [](auto v) { return v->SetAsEmpty(); }, nullptr},
      {"void", [](auto v) { return v->SetAsVoid(); }, nullptr},
      {"null C string", [](auto v) { return v->SetAsString(nullptr); }, nullptr},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIWritableVariant> v = Made(c.set);
    // A void string has no characters either, so it is compared as empty text, and the IsVoid
    // checks tell the two apart.
    const char* expected = c.utf8 ? c.utf8 : "";
    nsAutoCString narrow;
    nsAutoString wide;
    // Empty and void variants succeed here, although the number table expects them to fail as
    // int32 and bool.
    ASSERT_EQ(NS_OK, v->GetAsACString(narrow));
    EXPECT_STREQ(expected, narrow.get());
    EXPECT_EQ(c.utf8 == nullptr, narrow.IsVoid());
    ASSERT_EQ(NS_OK, v->GetAsAString(wide));
    EXPECT_STREQ(expected, Utf8(wide).get());
    EXPECT_EQ(c.utf8 == nullptr, wide.IsVoid());
    // The allocating forms never hand out a null pointer after success.
    char* str = nullptr;
    // No row is 99 bytes long, so the size has to be written by the call, also when it is zero.
    uint32_t size = 99;
    ASSERT_EQ(NS_OK, v->GetAsStringWithSize(&size, &str));
    ASSERT_NE(nullptr, str);
    // strlen is enough because no row holds an embedded NUL; the next test covers that case.
    EXPECT_EQ(std::strlen(expected), size);
    EXPECT_STREQ(expected, str);
    NS_Free(str);
    char16_t* wstr = nullptr;
    ASSERT_EQ(NS_OK, v->GetAsWString(&wstr));
    ASSERT_NE(nullptr, wstr);
    EXPECT_STREQ(expected, Utf8(nsDependentString(wstr)).get());
    NS_Free(wstr);
  }
}

TEST_F(DataObjectsTest, VariantTextKeepsEmbeddedNulsAndRefusesNonText) {
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  // The size sets the length, so the NUL in the middle is part of the text and the value is three
  // bytes long.
  ASSERT_EQ(NS_OK, v->SetAsStringWithSize(3, "a\0b"));
  char* str = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(NS_OK, v->GetAsStringWithSize(&size, &str));
  EXPECT_EQ(3u, size);
  // Compares four bytes: the three stored ones and the terminator that has to follow them.
  EXPECT_EQ(0, std::memcmp("a\0b", str, 4));
  NS_Free(str);
  // A null pointer with a size is an error, whereas SetAsString takes null and stores void text.
  EXPECT_EQ(NS_ERROR_NULL_POINTER, v->SetAsStringWithSize(3, nullptr));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, v->SetAsWStringWithSize(1, nullptr));

  nsAutoCString text;
  // Arrays and interface values have no text form, not even an empty array or a null interface.
  // They fail where empty and void variants read as void text.
  for (const Setter& set : std::vector<Setter>{[](auto w) { return w->SetAsEmptyArray(); },
                                               [](auto w) { return w->SetAsISupports(nullptr); },
                                               [](auto w) {
                                                 // This array is gone once the lambda returns, so the
                                                 // variant has to have taken its own copy by then.
                                                 int32_t items[] = {1};
                                                 return w->SetAsArray(DT::VTYPE_INT32, nullptr, 1,
                                                                      items);
                                               }}) {
    ASSERT_EQ(NS_OK, set(v));
    EXPECT_EQ(NS_ERROR_CANNOT_CONVERT_DATA, v->GetAsACString(text));
  }
}

TEST_F(DataObjectsTest, VariantCharactersAndIDsConvert) {
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  char c = 0;
  char16_t wc = 0;
  // Text of exactly one character reads as a char; ab further down has two and is refused.
  v->SetAsACString("A"_ns);
  EXPECT_EQ(NS_OK, v->GetAsChar(&c));
  EXPECT_EQ('A', c);
  v->SetAsInt32(200);
  EXPECT_EQ(NS_OK, v->GetAsChar(&c));
  // Plain char may be signed and would then show 200 as -56, so the byte is compared unsigned.
  EXPECT_EQ(200, uint8_t(c));
  // One past the largest byte value: the read has to fail instead of wrapping round to 0.
  v->SetAsInt32(256);
  EXPECT_EQ(NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, v->GetAsChar(&c));
  v->SetAsAString(u"ab"_ns);
  EXPECT_EQ(NS_ERROR_CANNOT_CONVERT_DATA, v->GetAsChar(&c));
  // A single char maps to the code point of the same number, E9 to U+00E9. The bytes of a string
  // are decoded as UTF-8 instead, as the euro sign below shows.
  v->SetAsChar('\xE9');
  EXPECT_EQ(NS_OK, v->GetAsWChar(&wc));
  EXPECT_EQ(u'\u00E9', wc);
  v->SetAsACString("\xE2\x82\xAC"_ns);  // one UTF-16 unit in three UTF-8 bytes
  EXPECT_EQ(NS_OK, v->GetAsWChar(&wc));
  EXPECT_EQ(u'\u20AC', wc);

  const nsID id = NS_GET_IID(nsIWritableVariant);
  char text[nsID::kIDStringLength];
  id.ToProvidedString(text);
  nsID out{};
  v->SetAsID(id);
  EXPECT_EQ(NS_OK, v->GetAsID(&out));
  EXPECT_TRUE(out.Equals(id));
  v->SetAsACString(nsDependentCString(text));
  // Cleared first, so the ID left over from the read above cannot pass for a parsed one.
  out = nsID{};
  EXPECT_EQ(NS_OK, v->GetAsID(&out));
  EXPECT_TRUE(out.Equals(id));
  v->SetAsACString("not an id"_ns);
  EXPECT_EQ(NS_ERROR_CANNOT_CONVERT_DATA, v->GetAsID(&out));
  v->SetAsInt32(1);
  EXPECT_EQ(NS_ERROR_CANNOT_CONVERT_DATA, v->GetAsID(&out));
}

TEST_F(DataObjectsTest, ReadOnlyVariantRefusesEverySetterForGood) {
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  ASSERT_EQ(NS_OK, v->SetAsInt32(5));
  // Locks the variant; the 5 stored above has to outlast the attempts below.
  ASSERT_EQ(NS_OK, v->SetWritable(false));
  nsCOMPtr<nsIWritableVariant> other = Made([](auto w) { return w->SetAsBool(true); });
  int32_t items[] = {1, 2};
  // The setters that only clear the value have to be refused too. So does a copy of the variant
  // onto itself, which would change nothing, so the lock has to be checked before any shortcut for
  // that case.
  const std::vector<Setter> setters = {
      [](auto w) { return w->SetAsInt8(1); },
      [](auto w) { return w->SetAsUint64(1); },
      [](auto w) { return w->SetAsDouble(1); },
      [](auto w) { return w->SetAsBool(false); },
      [](auto w) { return w->SetAsChar('x'); },
      [](auto w) { return w->SetAsID(NS_GET_IID(nsISupports)); },
      [](auto w) { return w->SetAsAString(u"x"_ns); },
      [](auto w) { return w->SetAsACString("x"_ns); },
      [](auto w) { return w->SetAsString("x"); },
      [](auto w) { return w->SetAsString(nullptr); },
      [](auto w) { return w->SetAsISupports(nullptr); },
      [&](auto w) { return w->SetAsArray(DT::VTYPE_INT32, nullptr, 2, items); },
      [](auto w) { return w->SetAsVoid(); },
      [](auto w) { return w->SetAsEmpty(); },
      [](auto w) { return w->SetAsEmptyArray(); },
      [&](auto w) { return w->SetFromVariant(other); },
      [&](auto w) { return w->SetFromVariant(w); },
  };
  for (size_t i = 0; i < setters.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(NS_ERROR_OBJECT_IS_IMMUTABLE, setters[i](v));
  }
  // The lock is one-way: the variant also refuses to be made writable again.
  EXPECT_EQ(NS_ERROR_OBJECT_IS_IMMUTABLE, v->SetWritable(true));
  int32_t value = 0;
  EXPECT_EQ(NS_OK, v->GetAsInt32(&value));
  EXPECT_EQ(5, value);
}

TEST_F(DataObjectsTest, NullCStringIsStoredAsVoidText) {
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  ASSERT_EQ(NS_OK, v->SetAsString(nullptr));
  uint16_t type = 0;
  v->GetDataType(&type);
  // The type is still that of a C string. It is the text that is void, not the variant that is
  // empty.
  EXPECT_EQ(DT::VTYPE_CHAR_STR, type);
  char* str = nullptr;
  ASSERT_EQ(NS_OK, v->GetAsString(&str));
  // The allocating getter turns void text into an empty string, which the caller has to free like
  // any other.
  ASSERT_NE(nullptr, str);
  EXPECT_STREQ("", str);
  NS_Free(str);
  int32_t n = 0;
  // Void text is no number, so it must not read as zero.
  EXPECT_EQ(NS_ERROR_CANNOT_CONVERT_DATA, v->GetAsInt32(&n));
}

TEST_F(DataObjectsTest, InterfaceValuesKeepTheirIIDAndPointer) {
  RefPtr<nsHashPropertyBag> bag = new nsHashPropertyBag();
  // The cast settles which base pointer is stored; GetAsInterface has to return exactly this
  // address.
  nsIPropertyBag* asBag = static_cast<nsIWritablePropertyBag*>(bag.get());
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  ASSERT_EQ(NS_OK, v->SetAsInterface(NS_GET_IID(nsIPropertyBag), asBag));
  uint16_t type = 0;
  v->GetDataType(&type);
  EXPECT_EQ(DT::VTYPE_INTERFACE_IS, type);
  nsID* iid = nullptr;
  void* p = nullptr;
  ASSERT_EQ(NS_OK, v->GetAsInterface(&iid, &p));
  ASSERT_NE(nullptr, iid);
  EXPECT_TRUE(iid->Equals(NS_GET_IID(nsIPropertyBag)));
  // The address is compared and not just the identity, because a caller uses the void pointer
  // directly as the interface that the IID names.
  EXPECT_EQ(static_cast<void*>(asBag), p);
  // Both results belong to the caller: the IID is an allocation to free, and the raw pointer
  // carries a reference to release.
  NS_Free(iid);
  static_cast<nsISupports*>(p)->Release();

  nsCOMPtr<nsISupports> identity;
  ASSERT_EQ(NS_OK, v->GetAsISupports(getter_AddRefs(identity)));
  EXPECT_TRUE(SameCOMIdentity(identity, asBag));

  // Stored this way, the same pointer loses its particular IID: the type becomes VTYPE_INTERFACE
  // and the IID reads back as nsISupports.
  ASSERT_EQ(NS_OK, v->SetAsISupports(asBag));
  v->GetDataType(&type);
  EXPECT_EQ(DT::VTYPE_INTERFACE, type);
  ASSERT_EQ(NS_OK, v->GetAsInterface(&iid, &p));
  EXPECT_TRUE(iid->Equals(NS_GET_IID(nsISupports)));
  NS_Free(iid);
  static_cast<nsISupports*>(p)->Release();
}

TEST_F(DataObjectsTest, ArraysAreCopiedOnTheWayInAndOut) {
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  int16_t numbers[] = {1, -2, 3};
  ASSERT_EQ(NS_OK, v->SetAsArray(DT::VTYPE_INT16, nullptr, 3, numbers));
  numbers[0] = 99;  // the variant kept its own copy
  // Two fetches from one variant have to give separate buffers, so a write through one must not
  // show in the other.
  nsVariantArrayHolder first, second;
  ASSERT_EQ(NS_OK, first.GetFrom(v));
  ASSERT_EQ(NS_OK, second.GetFrom(v));
  EXPECT_EQ(DT::VTYPE_INT16, first.mType);
  ASSERT_EQ(3u, first.mCount);
  EXPECT_NE(first.mData, second.mData);
  EXPECT_EQ(1, first.Elements<int16_t>()[0]);
  EXPECT_EQ(-2, first.Elements<int16_t>()[1]);
  first.Elements<int16_t>()[1] = 7;  // a handed-out copy is the caller's
  EXPECT_EQ(-2, second.Elements<int16_t>()[1]);

  // Strings and IDs: each element is the array's own allocation.
  std::string a = "alpha", b = "beta";
  // The null in the middle has to come back as null, unlike a single null string, which the
  // allocating getter returns as empty text.
  const char* strings[] = {a.c_str(), nullptr, b.c_str()};
  ASSERT_EQ(NS_OK, v->SetAsArray(DT::VTYPE_CHAR_STR, nullptr, 3, strings));
  a[0] = 'X';
  // Reuses a holder that still owns the int16 array, so the fetch also has to replace its earlier
  // contents.
  ASSERT_EQ(NS_OK, first.GetFrom(v));
  EXPECT_STREQ("alpha", first.Elements<char*>()[0]);
  EXPECT_EQ(nullptr, first.Elements<char*>()[1]);
  EXPECT_STREQ("beta", first.Elements<char*>()[2]);
  // A different address shows that the characters were copied too, and not only the array of
  // pointers.
  EXPECT_NE(static_cast<const void*>(strings[2]), first.Elements<char*>()[2]);

  nsID id = NS_GET_IID(nsIArray), other = NS_GET_IID(nsIVariant);
  // An ID array holds pointers to nsID and not the IDs themselves, so its elements are read back
  // as nsID*.
  nsID* ids[] = {&id, &other};
  ASSERT_EQ(NS_OK, v->SetAsArray(DT::VTYPE_ID, nullptr, 2, ids));
  ASSERT_EQ(NS_OK, first.GetFrom(v));
  EXPECT_NE(&id, first.Elements<nsID*>()[0]);
  EXPECT_TRUE(first.Elements<nsID*>()[1]->Equals(NS_GET_IID(nsIVariant)));

  const char16_t* wide[] = {u"\u00E9t\u00E9"};
  ASSERT_EQ(NS_OK, v->SetAsArray(DT::VTYPE_WCHAR_STR, nullptr, 1, wide));
  ASSERT_EQ(NS_OK, first.GetFrom(v));
  EXPECT_EQ(nsDependentString(u"\u00E9t\u00E9"), nsDependentString(first.Elements<char16_t*>()[0]));
}

TEST_F(DataObjectsTest, InterfaceArraysHoldReferencesThatTheHolderGivesBack) {
  RefPtr<CountedThing> thing = new CountedThing();
  // The counts below are measured against this value, which includes the reference that thing
  // itself holds.
  const nsrefcnt alone = thing->Refs();
  // The cast matches the IID passed with the array. The null entry checks that an empty slot is
  // accepted and adds no reference.
  nsISupports* items[] = {static_cast<nsISupportsWeakReference*>(thing.get()), nullptr};
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  ASSERT_EQ(NS_OK,
            v->SetAsArray(DT::VTYPE_INTERFACE_IS, &NS_GET_IID(nsISupportsWeakReference), 2, items));
  EXPECT_EQ(alone + 1, thing->Refs());
  {
    nsVariantArrayHolder held;
    ASSERT_EQ(NS_OK, held.GetFrom(v));
    EXPECT_TRUE(held.mIID.Equals(NS_GET_IID(nsISupportsWeakReference)));
    EXPECT_EQ(nullptr, held.Elements<nsISupports*>()[1]);
    // One reference belongs to the variant's array and one to the holder's copy.
    EXPECT_EQ(alone + 2, thing->Refs());
    // A move hands the buffer over without touching the counts and leaves the source empty. When
    // both holders are destroyed, the reference is therefore given back once.
    nsVariantArrayHolder moved(std::move(held));
    EXPECT_TRUE(held.IsEmpty());
    EXPECT_EQ(DT::VTYPE_EMPTY, held.mType);
    EXPECT_EQ(alone + 2, thing->Refs());
  }
  EXPECT_EQ(alone + 1, thing->Refs());

  // A detached buffer is the caller's to free; the holder lets go of it.
  nsVariantArrayHolder held;
  ASSERT_EQ(NS_OK, held.GetFrom(v));
  // Type and count are saved before Detach, which returns only the pointer, because FreeArray
  // needs all three.
  uint32_t count = held.mCount;
  uint16_t type = held.mType;
  void* data = held.Detach();
  held.Clear();
  // Still two above the start: clearing a detached holder must not release what the caller now
  // owns.
  EXPECT_EQ(alone + 2, thing->Refs());
  // Has to release the interfaces inside as well as the memory. SetAsEmpty then drops the
  // variant's own reference, which brings the count back to the start.
  vemto::variant::FreeArray(type, count, data);
  v->SetAsEmpty();
  EXPECT_EQ(alone, thing->Refs());
}

TEST_F(DataObjectsTest, ArrayEdgeCases) {
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  int32_t one[] = {1};
  // ASTRING and ARRAY are refused as element types. Strings go into arrays as CHAR_STR or
  // WCHAR_STR pointers.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, v->SetAsArray(DT::VTYPE_ASTRING, nullptr, 1, one));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, v->SetAsArray(DT::VTYPE_ARRAY, nullptr, 1, one));
  // Null data is an error only when there is something to copy; the call with a count of zero
  // further down succeeds.
  EXPECT_EQ(NS_ERROR_NULL_POINTER, v->SetAsArray(DT::VTYPE_INT32, nullptr, 1, nullptr));

  uint16_t type = 0;
  nsID iid{};
  // The 7 and the pointer below are stale values that reading an empty array has to replace with
  // zero and null.
  uint32_t count = 7;
  void* data = one;
  ASSERT_EQ(NS_OK, v->SetAsEmptyArray());
  ASSERT_EQ(NS_OK, v->GetAsArray(&type, &iid, &count, &data));
  EXPECT_EQ(DT::VTYPE_EMPTY, type);
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, data);

  // An array without elements keeps the element type it was given, while SetAsEmptyArray reads
  // back as VTYPE_EMPTY.
  ASSERT_EQ(NS_OK, v->SetAsArray(DT::VTYPE_DOUBLE, nullptr, 0, nullptr));
  v->GetDataType(&type);
  EXPECT_EQ(DT::VTYPE_ARRAY, type);
  nsVariantArrayHolder held;
  ASSERT_EQ(NS_OK, held.GetFrom(v));
  EXPECT_EQ(DT::VTYPE_DOUBLE, held.mType);
  EXPECT_EQ(0u, held.mCount);

  ASSERT_EQ(NS_OK, v->SetAsInt32(3));
  // A number is not turned into an array of one, and the holder has to be empty after the failed
  // fetch.
  EXPECT_EQ(NS_ERROR_CANNOT_CONVERT_DATA, held.GetFrom(v));
  EXPECT_TRUE(held.IsEmpty());
}

TEST_F(DataObjectsTest, SetFromVariantCopiesEveryKindOfValue) {
  RefPtr<CountedThing> thing = new CountedThing();
  nsISupports* raw = static_cast<nsISupportsWeakReference*>(thing.get());
  uint8_t bytes[] = {1, 2, 255};
  // The byte array has to stay the last row, because the end of the test fetches it with
  // sources.back().
  const std::vector<std::pair<const char*, Setter>> sources = {
      {"int8", [](auto w) { return w->SetAsInt8(-3); }},
      {"uint64", [](auto w) { return w->SetAsUint64(UINT64_MAX); }},
      {"double", [](auto w) { return w->SetAsDouble(-0.25); }},
      {"char", [](auto w) { return w->SetAsChar('\xE9'); }},
      {"wchar", [](auto w) { return w->SetAsWChar(u'\u20AC'); }},
      {"ID", [](auto w) { return w->SetAsID(NS_GET_IID(nsIArray)); }},
      {"AString", [](auto w) { return w->SetAsAString(u"\u00E9"_ns); }},
      {"UTF8", [](auto w) { return w->SetAsAUTF8String("\xC3\xA9"_ns); }},
      {"null C string", [](auto w) { return w->SetAsString(nullptr); }},
      {"sized wstring", [](auto w) { return w->SetAsWStringWithSize(2, u"abc"); }},
      {"void", [](auto w) { return w->SetAsVoid(); }},
      {"empty array", [](auto w) { return w->SetAsEmptyArray(); }},
      {"interface",
       [&](auto w) { return w->SetAsInterface(NS_GET_IID(nsISupportsWeakReference), raw); }},
      {"bytes", [&](auto w) { return w->SetAsArray(DT::VTYPE_UINT8, nullptr, 3, bytes); }},
  };
  for (const auto& [name, set] : sources) {
    SCOPED_TRACE(name);
    nsCOMPtr<nsIWritableVariant> source = Made(set);
    nsCOMPtr<nsIWritableVariant> copy = NewVariant();
    ASSERT_EQ(NS_OK, copy->SetFromVariant(source));
    // Start out different, so two getters that wrote nothing would not compare as equal.
    uint16_t sourceType = 0, copyType = 1;
    source->GetDataType(&sourceType);
    copy->GetDataType(&copyType);
    EXPECT_EQ(sourceType, copyType);
    nsAutoCString sourceText, copyText;
    // Rows without a text form, such as the empty array, have to fail in the copy just as in the
    // source, so the two codes are compared with each other and not with NS_OK.
    nsresult sourceRv = source->GetAsACString(sourceText);
    EXPECT_EQ(sourceRv, copy->GetAsACString(copyText));
    EXPECT_EQ(sourceText, copyText);
    // Compared separately, because a void and an empty string hold the same characters.
    EXPECT_EQ(sourceText.IsVoid(), copyText.IsVoid());
    source->SetAsEmpty();  // the copy does not follow later changes
    copy->GetDataType(&copyType);
    EXPECT_EQ(sourceType, copyType);
  }
  nsCOMPtr<nsIWritableVariant> bytesCopy = NewVariant();
  // The loop can compare arrays only by type and result code, so the elements are read here. The
  // source is a temporary that is released at the end of this statement, which leaves the copy to
  // stand on its own.
  bytesCopy->SetFromVariant(Made(sources.back().second));
  nsVariantArrayHolder held;
  ASSERT_EQ(NS_OK, held.GetFrom(bytesCopy));
  ASSERT_EQ(3u, held.mCount);
  EXPECT_EQ(255, held.Elements<uint8_t>()[2]);
  EXPECT_EQ(NS_ERROR_NULL_POINTER, bytesCopy->SetFromVariant(nullptr));
}

TEST_F(DataObjectsTest, CloneVariantCopiesNestedVariantsAndSharesOtherObjects) {
  RefPtr<nsHashPropertyBag> bag = new nsHashPropertyBag();
  nsCOMPtr<nsIWritableVariant> inner = Made([](auto w) { return w->SetAsInt32(41); });
  nsCOMPtr<nsIWritableVariant> holdsBag =
      Made([&](auto w) { return w->SetAsISupports(static_cast<nsIWritablePropertyBag*>(bag)); });
  // The three elements are expected to fare differently: the nested number is copied, the bag
  // inside the second variant is shared, and null stays null.
  nsIVariant* items[] = {inner, holdsBag, nullptr};
  nsCOMPtr<nsIWritableVariant> source = Made([&](auto w) {
    return w->SetAsArray(DT::VTYPE_INTERFACE_IS, &NS_GET_IID(nsIVariant), 3, items);
  });

  nsCOMPtr<nsIWritableVariant> clone;
  ASSERT_EQ(NS_OK, nsVariantsUtils::CloneVariant(source, getter_AddRefs(clone)));
  inner->SetAsInt32(0);  // the clone took a copy of the nested variant

  nsVariantArrayHolder held;
  ASSERT_EQ(NS_OK, held.GetFrom(clone));
  ASSERT_EQ(3u, held.mCount);
  EXPECT_TRUE(held.mIID.Equals(NS_GET_IID(nsIVariant)));
  // The IID was just checked to be that of nsIVariant, which is what allows the cast down from
  // nsISupports.
  auto* first = static_cast<nsIVariant*>(held.Elements<nsISupports*>()[0]);
  auto* second = static_cast<nsIVariant*>(held.Elements<nsISupports*>()[1]);
  // A separate object that keeps the value from before the change, 41 and not 0.
  EXPECT_FALSE(SameCOMIdentity(first, inner));
  int32_t n = 0;
  EXPECT_EQ(NS_OK, first->GetAsInt32(&n));
  EXPECT_EQ(41, n);
  nsCOMPtr<nsISupports> sharedBag;
  ASSERT_EQ(NS_OK, second->GetAsISupports(getter_AddRefs(sharedBag)));
  // Copying stops at objects that are not variants: the clone refers to the very same bag.
  EXPECT_TRUE(SameCOMIdentity(sharedBag, static_cast<nsIWritablePropertyBag*>(bag)));
  EXPECT_EQ(nullptr, held.Elements<nsISupports*>()[2]);

  nsCOMPtr<nsIVariant> plain;
  EXPECT_EQ(NS_OK, CloneVariant(inner, getter_AddRefs(plain)));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, CloneVariant(nullptr, getter_AddRefs(plain)));
}

TEST_F(DataObjectsTest, CloneVariantStopsOnAVariantThatHoldsItself) {
  nsCOMPtr<nsIWritableVariant> loop = NewVariant();
  // The variant now owns a reference to itself, so a clone that followed nested variants without a
  // limit would never end.
  ASSERT_EQ(NS_OK, loop->SetAsISupports(loop));
  nsCOMPtr<nsIWritableVariant> clone;
  // The cycle has to be reported as an error, without handing out a partly built clone.
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, nsVariantsUtils::CloneVariant(loop, getter_AddRefs(clone)));
  EXPECT_FALSE(clone);
  loop->SetAsEmpty();  // breaks the cycle
}

TEST_F(DataObjectsTest, VariantReadsStayWholeWhileAnotherThreadWrites) {
  // The two texts differ in both letters and length, 8 against 16, so a mixture of them, or one
  // text with the other's length, matches neither.
  nsCOMPtr<nsIWritableVariant> v = Made([](auto w) { return w->SetAsAString(u"aaaaaaaa"_ns); });
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) v->SetAsAString(i % 2 ? u"bbbbbbbbbbbbbbbb"_ns : u"aaaaaaaa"_ns);
    stop = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> torn{0};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        nsAutoString text;
        v->GetAsAString(text);
        // Readers only count torn values; the one check on the total runs after the threads have
        // been joined.
        if (text != u"aaaaaaaa"_ns && text != u"bbbbbbbbbbbbbbbb"_ns) ++torn;
      }
    });
  }
  // The writer sets stop as its last act, which lets the readers leave their loops, so their joins
  // come after this one.
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(0, torn.load());
}

}  // namespace
