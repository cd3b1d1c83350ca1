// The first-generation typed value: where numbers land, what each getter
// gives, and what a value holds and lets go.
#include <prmem.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "AMFTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFAny.h"
#include "nsIWritablePropertyBag.h"
#include "nsString.h"
#include "vemto/LogCapture.h"

namespace {

class AMFAnyTest : public ComponentModelTest {
 protected:
  // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
  nsCOMPtr<nsIAMFAny> NewValue() {
    nsCOMPtr<nsIAMFAny> value = do_CreateInstance(NS_AMFANY_CONTRACTID);
    EXPECT_TRUE(value);
    return value;
  }
};

uint16_t TypeOf(nsIAMFAny* value) {
  // Starts at 99, a type that appears in no expected text, so a GetType that wrote nothing would
  // be noticed.
  uint16_t type = 99;
  value->GetType(&type);
  return type;
}

// What the getters make of a value, as text: "type:getter=result ..." with
// "x" for a failure (whose out-argument must stay untouched).
std::string Getters(nsIAMFAny* value) {
  std::string text = std::to_string(TypeOf(value));
  auto add = [&](const char* name, nsresult rv, const std::string& result) {
    // A failed getter shows "x" whatever its variable holds, so the starting 7 never passes for a
    // result.
    text += std::string(" ") + name + "=" + (NS_SUCCEEDED(rv) ? result : "x");
  };
  uint32_t integer = 7;
  nsresult rv = value->GetInteger(&integer);
  add("integer", rv, std::to_string(integer));
  int32_t i32 = 7;
  rv = value->GetInt32(&i32);
  // 7 was put in before the call, so any other number after a failure means that the getter wrote
  // to its argument all the same.
  EXPECT_TRUE(NS_SUCCEEDED(rv) || i32 == 7) << "untouched";
  add("int32", rv, std::to_string(i32));
  int64_t i64 = 7;
  rv = value->GetInt64(&i64);
  EXPECT_TRUE(NS_SUCCEEDED(rv) || i64 == 7) << "untouched";
  add("int64", rv, std::to_string(i64));
  uint32_t u32 = 7;
  rv = value->GetUint32(&u32);
  EXPECT_TRUE(NS_SUCCEEDED(rv) || u32 == 7u) << "untouched";
  add("uint32", rv, std::to_string(u32));
  uint8_t u8 = 7;
  rv = value->GetInt8(&u8);
  add("int8", rv, std::to_string(u8));
  double d = 7;
  rv = value->GetDouble(&d);
  char number[32];
  // Six digits do not separate 268435455 from 268435456; the type and the integer columns do that.
  snprintf(number, sizeof number, "%g", d);
  add("double", rv, number);
  bool flag = false;
  rv = value->GetBool(&flag);
  add("bool", rv, flag ? "true" : "false");
  return text;
}

// One row: init runs on a fresh value, result is what it must return, and getters is the text that
// Getters must give afterwards, also when init was refused.
struct NumberCase {
  const char* name;
  std::function<nsresult(nsIAMFAny*)> init;
  nsresult result;
  std::string getters;
};

// Type 1 is a 29-bit integer, type 2 a bool, type 3 a double and type 4 a string. 268435455 (2^28
// - 1) stays an integer, while 268435456 and -268435456 become doubles. A negative integer is kept
// as a 29-bit pattern: -128 is 536870912 - 128 = 536870784, which the integer and uint32 getters
// return raw while int32 restores the sign. The int8 column is the low byte, so 300 gives 44.
// Doubles are cut toward zero, so -0.5 reads 0 even as uint32, but -1.0 has no uint32. The 64-bit
// inits refuse 2^52 and leave the value empty, type 0.
const NumberCase kNumbers[] = {
    {"int32 268435455", [](nsIAMFAny* v) { return v->InitInt32(268435455); }, NS_OK,
     "1 integer=268435455 int32=268435455 int64=268435455 uint32=268435455 int8=255 "
     "double=2.68435e+08 bool=true"},
    {"int32 268435456", [](nsIAMFAny* v) { return v->InitInt32(268435456); }, NS_OK,
     "3 integer=x int32=268435456 int64=268435456 uint32=268435456 int8=0 double=2.68435e+08 "
     "bool=true"},
    {"int32 -1", [](nsIAMFAny* v) { return v->InitInt32(-1); }, NS_OK,
     "1 integer=536870911 int32=-1 int64=-1 uint32=536870911 int8=255 double=-1 bool=true"},
    {"int32 -268435456", [](nsIAMFAny* v) { return v->InitInt32(-268435456); }, NS_OK,
     "3 integer=x int32=-268435456 int64=-268435456 uint32=x int8=0 double=-2.68435e+08 "
     "bool=true"},
    {"int32 INT32_MIN", [](nsIAMFAny* v) { return v->InitInt32(INT32_MIN); }, NS_OK,
     "3 integer=x int32=-2147483648 int64=-2147483648 uint32=x int8=0 double=-2.14748e+09 "
     "bool=true"},
    {"int64 2^52", [](nsIAMFAny* v) { return v->InitInt64(int64_t(1) << 52); }, NS_ERROR_FAILURE,
     "0 integer=x int32=x int64=x uint32=x int8=x double=x bool=x"},
    {"int64 2^52 - 1", [](nsIAMFAny* v) { return v->InitInt64((int64_t(1) << 52) - 1); }, NS_OK,
     "3 integer=x int32=x int64=4503599627370495 uint32=x int8=x double=4.5036e+15 bool=true"},
    {"int64 INT64_MIN", [](nsIAMFAny* v) { return v->InitInt64(INT64_MIN); }, NS_ERROR_FAILURE,
     "0 integer=x int32=x int64=x uint32=x int8=x double=x bool=x"},
    {"uint64 2^52", [](nsIAMFAny* v) { return v->InitUint64(uint64_t(1) << 52); }, NS_ERROR_FAILURE,
     "0 integer=x int32=x int64=x uint32=x int8=x double=x bool=x"},
    {"uint32 300", [](nsIAMFAny* v) { return v->InitUint32(300); }, NS_OK,
     "1 integer=300 int32=300 int64=300 uint32=300 int8=44 double=300 bool=true"},
    {"int8 -128", [](nsIAMFAny* v) { return v->InitInt8(-128); }, NS_OK,
     "1 integer=536870784 int32=-128 int64=-128 uint32=536870784 int8=128 double=-128 bool=true"},
    {"integer 0x1FFFFFFF", [](nsIAMFAny* v) { return v->InitInteger(0x1FFFFFFF); }, NS_OK,
     "1 integer=536870911 int32=-1 int64=-1 uint32=536870911 int8=255 double=-1 bool=true"},
    {"bool true", [](nsIAMFAny* v) { return v->InitBool(true); }, NS_OK,
     "2 integer=x int32=1 int64=x uint32=x int8=1 double=x bool=true"},
    {"NaN", [](nsIAMFAny* v) { return v->InitDouble(std::nan("")); }, NS_OK,
     "3 integer=x int32=x int64=x uint32=x int8=x double=nan bool=true"},
    {"1e20", [](nsIAMFAny* v) { return v->InitDouble(1e20); }, NS_OK,
     "3 integer=x int32=x int64=x uint32=x int8=x double=1e+20 bool=true"},
    {"-1.0", [](nsIAMFAny* v) { return v->InitDouble(-1.0); }, NS_OK,
     "3 integer=x int32=-1 int64=-1 uint32=x int8=255 double=-1 bool=true"},
    {"-0.5", [](nsIAMFAny* v) { return v->InitDouble(-0.5); }, NS_OK,
     "3 integer=x int32=0 int64=0 uint32=0 int8=0 double=-0.5 bool=true"},
    {"2147483647.9", [](nsIAMFAny* v) { return v->InitDouble(2147483647.9); }, NS_OK,
     "3 integer=x int32=2147483647 int64=2147483647 uint32=2147483647 int8=255 "
     "double=2.14748e+09 bool=true"},
    {"text", [](nsIAMFAny* v) { return v->InitACString("5"_ns); }, NS_OK,
     "4 integer=x int32=x int64=x uint32=x int8=x double=x bool=x"},
};

TEST_F(AMFAnyTest, NumbersAndTheirGetters) {
  for (const NumberCase& c : kNumbers) {
    // A new value for each row, so that a refused init is seen on an empty value and not on the
    // row before.
    nsCOMPtr<nsIAMFAny> value = NewValue();
    EXPECT_EQ(c.result, c.init(value)) << c.name;
    EXPECT_EQ(c.getters, Getters(value)) << c.name;
  }
}

TEST_F(AMFAnyTest, FailedInitsKeepOrEmpty) {
  nsCOMPtr<nsIAMFAny> value = NewValue();
  ASSERT_EQ(NS_OK, value->InitACString("kept"_ns));
  // 0x20000000 needs 30 bits. The refusal must come before the old content is dropped, as the text
  // read back below shows.
  EXPECT_EQ(NS_ERROR_FAILURE, value->InitInteger(0x20000000));
  nsCString text;
  EXPECT_EQ(NS_OK, value->GetACString(text));
  EXPECT_EQ("kept"_ns, text);
  ASSERT_EQ(NS_OK, value->InitDouble(1));
  // The double has replaced the text, and the string getter does not turn numbers into text.
  EXPECT_EQ(NS_ERROR_FAILURE, value->GetACString(text));
  nsString wide;
  EXPECT_EQ(NS_OK, value->InitAString(u"\u00e9"_ns));
  EXPECT_EQ(NS_OK, value->GetACString(text));
  // Text set as UTF-16 comes back from the 8-bit getter as UTF-8: the single unit 00E9 becomes the
  // two bytes C3 A9.
  EXPECT_EQ("\xC3\xA9"_ns, text);
  EXPECT_EQ(NS_OK, value->GetAString(wide));
  EXPECT_EQ(u"\u00e9"_ns, wide);
}

TEST_F(AMFAnyTest, ByteArrays) {
  nsCOMPtr<nsIAMFAny> value = NewValue();
  // An empty byte array answers length 0 and no buffer.
  ASSERT_EQ(NS_OK, value->InitByteArray(0, nullptr));
  EXPECT_EQ(nsIAMFAny::TYPE_BYTEARRAY, TypeOf(value));
  uint32_t length = 9;
  // Any non-null address will do: it lets the check below prove that the getter itself wrote the
  // null. The 9 in length serves the same end.
  uint8_t* data = reinterpret_cast<uint8_t*>(&length);
  EXPECT_EQ(NS_OK, value->GetByteArrayData(&length, &data));
  EXPECT_EQ(0u, length);
  EXPECT_EQ(nullptr, data);
  length = 9;
  EXPECT_EQ(NS_OK, value->GetByteArray(&length, &data));
  EXPECT_EQ(0u, length);
  EXPECT_EQ(nullptr, data);

  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_EQ(NS_OK, value->InitByteArray(3, bytes));
  uint8_t* own = nullptr;
  EXPECT_EQ(NS_OK, value->GetByteArrayData(&length, &own));
  EXPECT_EQ(3u, length);
  // InitByteArray copies, so the caller's array is not the value's buffer.
  EXPECT_NE(bytes, own);
  uint8_t* copy = nullptr;
  EXPECT_EQ(NS_OK, value->GetByteArray(&length, &copy));
  ASSERT_NE(nullptr, copy);
  // GetByteArray makes another copy for its caller, who frees it with PR_Free as below. The
  // pointer from GetByteArrayData stays the value's and must not be freed.
  EXPECT_NE(own, copy);
  EXPECT_EQ(0, memcmp(bytes, copy, 3));
  PR_Free(copy);

  // Allocated with PR_Malloc and not freed here, because AdoptByteArray hands the buffer over to
  // the value.
  auto* adopted = static_cast<uint8_t*>(PR_Malloc(2));
  adopted[0] = 9;
  adopted[1] = 8;
  ASSERT_EQ(NS_OK, value->AdoptByteArray(2, adopted));
  EXPECT_EQ(NS_OK, value->GetByteArrayData(&length, &own));
  // The very same pointer comes back: adopting does not copy, unlike InitByteArray.
  EXPECT_EQ(adopted, own);
  // Bytes have no reading as a bool; the call has to fail without writing through the null
  // pointer.
  EXPECT_EQ(NS_ERROR_FAILURE, value->GetBool(nullptr));
}

TEST_F(AMFAnyTest, ObjectsAreHeldAndLetGo) {
  nsCOMPtr<nsIWritablePropertyBag> bag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  // A plain pointer, so that watching the object does not add a reference to it.
  nsISupports* raw = bag;
  // Release returns the count that is left, so an AddRef and Release pair reads the current count
  // without changing it.
  auto count = [&] {
    raw->AddRef();
    return raw->Release();
  };
  // The baseline; later counts are compared with it, so the test does not rely on an absolute
  // number.
  const auto alone = count();
  nsCOMPtr<nsIAMFAny> value = NewValue();
  ASSERT_EQ(NS_OK, value->InitInterface(bag));
  EXPECT_EQ(alone + 1, count());
  nsCOMPtr<nsISupports> out;
  EXPECT_EQ(NS_OK, value->GetInterface(getter_AddRefs(out)));
  EXPECT_EQ(raw, out.get());
  // The getter handed out a reference of its own, which has to go before the next count.
  out = nullptr;
  ASSERT_EQ(NS_OK, value->InitBool(false));
  // Setting another type lets go of the object, even though the value itself lives on.
  EXPECT_EQ(alone, count());
  ASSERT_EQ(NS_OK, value->InitInterface(bag));
  value = nullptr;
  // Destroying the value lets go of the object too.
  EXPECT_EQ(alone, count());

  value = NewValue();
  ASSERT_EQ(NS_OK, value->InitInterface(nullptr));
  // A null object is accepted when set, but there is then no object to get, and that is a failure.
  EXPECT_EQ(NS_ERROR_FAILURE, value->GetInterface(getter_AddRefs(out)));
}

// Of the value's operations only the narrow getters log their failures.
TEST_F(AMFAnyTest, OnlyNarrowGettersLog) {
  vemto::testing::LogCapture capture;
  nsCOMPtr<nsIAMFAny> value = NewValue();
  ASSERT_EQ(NS_OK, value->InitACString("x"_ns));
  int32_t wide = 0;
  EXPECT_EQ(NS_ERROR_FAILURE, value->GetInt32(&wide));
  EXPECT_EQ(NS_ERROR_FAILURE, value->InitInteger(0x20000000));
  // Both failures above, a wide getter and a refused init, leave no message.
  EXPECT_TRUE(capture.Messages().empty());
  uint8_t narrow = 0;
  int16_t narrow16 = 0;
  uint16_t unsigned16 = 0;
  EXPECT_EQ(NS_ERROR_FAILURE, value->GetInt8(&narrow));
  EXPECT_EQ(NS_ERROR_FAILURE, value->GetInt16(&narrow16));
  EXPECT_EQ(NS_ERROR_FAILURE, value->GetUint8(&narrow));
  EXPECT_EQ(NS_ERROR_FAILURE, value->GetUint16(&unsigned16));
  // One debug message for each of the four narrow getters called above.
  EXPECT_EQ(4u, capture.Count("debug", "'NS_ENSURE_SUCCESS(rv, rv) failed'"));
}

}  // namespace
