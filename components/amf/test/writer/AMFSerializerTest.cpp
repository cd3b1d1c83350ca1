// The first-generation packet writer: the bytes of every value form for the
// two encodings, inside and outside AMF3 values, and its refusals.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "AMFTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFAny.h"
#include "nsIAMFArray.h"
#include "nsIAMFObject.h"
#include "nsIAMFSerializer.h"
#include "nsString.h"

namespace {

using Setter = std::function<nsresult(nsIAMFAny*)>;

nsCOMPtr<nsIAMFAny> Any(const Setter& set) {
  nsCOMPtr<nsIAMFAny> value = do_CreateInstance(NS_AMFANY_CONTRACTID);
  EXPECT_EQ(NS_OK, set(value));
  return value;
}

nsCOMPtr<nsIAMFAny> Holding(nsISupports* object) {
  return Any([&](nsIAMFAny* v) { return v->InitInterface(object); });
}

// An array of named entries (first) and dense ones, then a length.
nsCOMPtr<nsIAMFArray> Array(const std::vector<std::pair<const char*, nsCOMPtr<nsIAMFAny>>>& named,
                            const std::vector<nsCOMPtr<nsIAMFAny>>& dense = {},
                            int64_t length = -1) {
  nsCOMPtr<nsIAMFArray> array = do_CreateInstance(NS_AMFARRAY_CONTRACTID);
  for (const auto& [key, value] : named) array->SetElement(nsDependentCString(key), value);
  for (const auto& value : dense) array->AppendElement(value);
  if (length >= 0) array->SetLength(uint32_t(length));
  return array;
}

nsCOMPtr<nsIAMFAny> Int(int32_t n) {
  return Any([=](nsIAMFAny* v) { return v->InitInt32(n); });
}
nsCOMPtr<nsIAMFAny> Text(const char* text) {
  return Any([=](nsIAMFAny* v) { return v->InitACString(nsDependentCString(text)); });
}

class AMFSerializerTest : public OneObjectTest<nsIAMFSerializer> {
 protected:
  AMFSerializerTest() : OneObjectTest(NS_AMFSERIALIZER_CONTRACTID) {}

  // The result and the bytes of a packet with one body "t"/"r" holding
  // aValue; the string form must agree (nothing on failure).
  std::pair<nsresult, std::string> Write(nsIAMFObject* packet, uint16_t encoding) {
    RefPtr<CaptureSink> sink = new CaptureSink();
    nsresult rv = mWriter->SerializeToStream(packet, encoding, sink);
    nsCString text("left over");
    EXPECT_EQ(rv, mWriter->SerializeToString(packet, encoding, text));
    EXPECT_EQ(NS_SUCCEEDED(rv) ? sink->Bytes() : std::string(),
              std::string(text.get(), text.Length()));
    return {rv, sink->Bytes()};
  }

  nsCOMPtr<nsIAMFObject> Packet(nsIAMFAny* value) {
    nsCOMPtr<nsIAMFObject> packet = do_CreateInstance(NS_AMFOBJECT_CONTRACTID);
    if (value) {
      EXPECT_EQ(NS_OK, packet->AddBody("t"_ns, "r"_ns, value));
    }
    return packet;
  }

  nsCOMPtr<nsIAMFSerializer>& mWriter = mObject;
};

struct ValueCase {
  const char* name;
  std::function<nsCOMPtr<nsIAMFAny>()> value;
  const char* amf0;  // bytes of the value with encoding 1; "error" for a failure
  const char* amf3;  // with encoding 2
};

const char* const kError = "error";

const ValueCase kValues[] = {
    {"empty", [] { return Any([](nsIAMFAny*) { return NS_OK; }); }, "05", "11 01"},
    {"double 1.5", [] { return Any([](nsIAMFAny* v) { return v->InitDouble(1.5); }); },
     "00 3F F8 00 00 00 00 00 00", "00 3F F8 00 00 00 00 00 00"},
    {"true", [] { return Any([](nsIAMFAny* v) { return v->InitBool(true); }); }, "01 01", "11 03"},
    {"abc", [] { return Text("abc"); }, "02 00 03 61 62 63", "02 00 03 61 62 63"},
    {"abc inside", [] { return Holding(Array({}, {Text("abc")})); },
     "0A 00 00 00 01 02 00 03 61 62 63", "11 09 03 01 06 07 61 62 63"},
    {"pattern 0x1FFFFFFF",
     [] { return Any([](nsIAMFAny* v) { return v->InitInteger(0x1FFFFFFF); }); },
     "00 BF F0 00 00 00 00 00 00", "11 04 FF FF FF FF"},
    {"empty byte array",
     [] { return Any([](nsIAMFAny* v) { return v->InitByteArray(0, nullptr); }); },
     "0A 00 00 00 00", "11 0C 01"},
    {"byte array 1 2",
     [] {
       static const uint8_t bytes[] = {1, 2};
       return Any([](nsIAMFAny* v) { return v->InitByteArray(2, bytes); });
     },
     "0A 00 00 00 02 00 3F F0 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00", "11 0C 05 01 02"},
    {"empty array", [] { return Holding(Array({})); }, "0A 00 00 00 00", "11 09 01 01"},
    {"named only",
     [] {
       return Holding(Array({{"a", Int(1)}}));
     },
     "03 00 01 61 00 3F F0 00 00 00 00 00 00 00 00 09", "11 0A 0B 01 03 61 04 01 01"},
    {"dense only",
     [] {
       return Holding(Array({}, {Int(1), Int(2)}));
     },
     "0A 00 00 00 02 00 3F F0 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00",
     "11 09 05 01 04 01 04 02"},
    {"mixed",
     [] {
       return Holding(Array({{"a", Int(5)}}, {Int(7)}));
     },
     "08 00 00 00 01 00 01 30 00 40 1C 00 00 00 00 00 00 00 01 61 00 40 14 00 00 00 00 00 00 "
     "00 00 09",
     "11 09 03 03 61 04 05 01 04 07"},
    {"digit-named",
     [] {
       return Holding(Array({{"007", Int(1)}}));
     },
     "03 00 03 30 30 37 00 3F F0 00 00 00 00 00 00 00 00 09", "11 0A 0B 01 07 30 30 37 04 01 01"},
    {"ECMA declaring 5, holding none", [] { return Holding(Array({}, {}, 5)); },
     "08 00 00 00 05 00 00 09", kError},
    {"dense with a gap",
     [] {
       return Holding(Array({}, {Int(1), Int(2)}, 3));
     },
     "08 00 00 00 03 00 01 30 00 3F F0 00 00 00 00 00 00 00 01 31 00 40 00 00 00 00 00 00 00 "
     "00 00 09",
     kError},
    {"empty key",
     [] {
       return Holding(Array({{"", Int(1)}}));
     },
     "03 00 00 00 3F F0 00 00 00 00 00 00 00 00 09", kError},
    {"a stored null", [] { return Holding(Array({}, {nullptr})); }, "0A 00 00 00 01 05",
     "11 09 03 01 01"},
    {"an object that is no array", [] { return Holding(Any([](nsIAMFAny*) { return NS_OK; })); },
     kError, kError},
    // Inside an AMF3 value the AMF0 forms of a long array would be misread.
    {"length 2^28 inside", [] { return Holding(Array({}, {Holding(Array({}, {}, 1 << 28))})); },
     "0A 00 00 00 01 08 10 00 00 00 00 00 09", kError},
};

std::string Expected(const char* hex, uint16_t encoding) {
  return Bytes(encoding == 1 ? "00 00 00 00 00 01 00 01 74 00 01 72 FF FF FF FF"
                             : "00 03 00 00 00 01 00 01 74 00 01 72 FF FF FF FF") +
         Bytes(hex);
}

TEST_F(AMFSerializerTest, EveryValueForm) {
  for (const ValueCase& c : kValues) {
    nsCOMPtr<nsIAMFObject> packet = Packet(c.value());
    for (uint16_t encoding : {1, 2}) {
      const char* hex = encoding == 1 ? c.amf0 : c.amf3;
      auto [rv, bytes] = Write(packet, encoding);
      if (hex == kError) {
        EXPECT_TRUE(NS_FAILED(rv)) << c.name << " encoding " << encoding;
      } else {
        EXPECT_EQ(NS_OK, rv) << c.name << " encoding " << encoding;
        EXPECT_EQ(Expected(hex, encoding), bytes) << c.name << " encoding " << encoding;
      }
    }
  }
}

TEST_F(AMFSerializerTest, PacketsAndEncodings) {
  nsCOMPtr<nsIAMFObject> empty = Packet(nullptr);
  EXPECT_EQ(Bytes("00 00 00 00 00 00"), Write(empty, 1).second);
  EXPECT_EQ(Bytes("00 03 00 00 00 00"), Write(empty, 2).second);
  for (uint16_t encoding : {0, 3, 4}) {
    auto [rv, bytes] = Write(empty, encoding);
    EXPECT_EQ(NS_ERROR_FAILURE, rv);
    EXPECT_TRUE(bytes.empty());
  }
  // 65536 bodies are more than the count holds.
  nsCOMPtr<nsIAMFArray> bodies;
  empty->GetBodies(getter_AddRefs(bodies));
  bodies->SetLength(65536);
  auto [rv, bytes] = Write(empty, 1);
  EXPECT_EQ(NS_ERROR_FAILURE, rv);
  EXPECT_EQ(Bytes("00 00 00 00"), bytes);

  // At the top of a version-3 body an array of length 2^28 keeps the AMF0
  // forms: an ECMA array with no entries.
  nsCOMPtr<nsIAMFObject> huge = Packet(Holding(Array({}, {}, 1 << 28)));
  std::tie(rv, bytes) = Write(huge, 2);
  EXPECT_EQ(NS_OK, rv);
  EXPECT_EQ(Expected("08 10 00 00 00 00 00 09", 2), bytes);

  // An array that holds itself ends at the nesting bound.
  nsCOMPtr<nsIAMFArray> loop = Array({});
  nsCOMPtr<nsIAMFAny> holder = Holding(loop);
  loop->AppendElement(holder);
  EXPECT_EQ(NS_ERROR_FAILURE, Write(Packet(holder), 2).first);
  loop->Clear();
}

// An array that holds another in two places is written whole at each: a
// writer stops at as many values as a packet may hold, so that 20 levels
// of shared halves (2^21 arrays written) fail.
TEST_F(AMFSerializerTest, SharedValuesAreWrittenWithinThePacketBound) {
  auto halves = [](int levels) {
    nsCOMPtr<nsIAMFAny> value = Holding(Array({}));
    for (int k = 0; k < levels; ++k) value = Holding(Array({{"a", value}, {"b", value}}));
    return value;
  };
  for (uint16_t encoding : {1, 2}) EXPECT_EQ(NS_OK, Write(Packet(halves(10)), encoding).first);
  // Both encodings count every value in the one place.
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, Write(Packet(halves(20)), 2).first);
}

}  // namespace
