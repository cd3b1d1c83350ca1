// The second-generation packet writer: the bytes of every value form in both
// encodings, the refusals, and what a failing stream, deep nesting and a bag
// that holds itself cost.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "AMFTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFObject2.h"
#include "nsIAMFSerializer2.h"
#include "nsIDataType.h"
#include "nsIPropertyBag.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritableVariant.h"
#include "nsString.h"
#include "vemto/LogCapture.h"

namespace {

using Setter = std::function<void(nsIWritableVariant*)>;

// Builds a variant by letting set fill it through the writable interface, then returns it under
// the read-only one that the packet takes.
nsCOMPtr<nsIVariant> Value(const Setter& set) {
  nsCOMPtr<nsIWritableVariant> variant = do_CreateInstance(NS_VEMTO_VARIANT_CONTRACTID);
  EXPECT_TRUE(variant);
  set(variant);
  return nsCOMPtr<nsIVariant>(variant);
}

// T has to match how the type is laid out in memory, since the variant reads the elements through
// a bare pointer. Bools are passed as uint8_t, because a std::vector<bool> has no data(). The
// elements are gone when this returns, so the variant has to keep its own copy. Interface arrays
// also need iid.
template <class T>
nsCOMPtr<nsIVariant> ArrayOf(uint16_t type, std::vector<T> elements, const nsIID* iid = nullptr) {
  return Value([&](nsIWritableVariant* v) {
    EXPECT_EQ(NS_OK, v->SetAsArray(type, iid, uint32_t(elements.size()), elements.data()));
  });
}

// Returns the bag itself and not a variant, so that a test can go on changing it, as the one with
// a bag inside itself does.
nsCOMPtr<nsIWritablePropertyBag> NewBag(
    const std::vector<std::pair<const char16_t*, nsCOMPtr<nsIVariant>>>& members) {
  nsCOMPtr<nsIWritablePropertyBag> bag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  EXPECT_TRUE(bag);
  for (const auto& [name, value] : members)
    EXPECT_EQ(NS_OK, bag->SetProperty(nsDependentString(name), value));
  return bag;
}

// The variant carries the IID along with the object: nsIPropertyBag makes it a bag for the writer,
// while nsIVariant gets it refused with NS_NOINTERFACE.
nsCOMPtr<nsIVariant> Holding(nsISupports* object, const nsIID& iid) {
  return Value([&](nsIWritableVariant* v) { EXPECT_EQ(NS_OK, v->SetAsInterface(iid, object)); });
}

nsCOMPtr<nsIVariant> Bag(
    const std::vector<std::pair<const char16_t*, nsCOMPtr<nsIVariant>>>& members) {
  return Holding(NewBag(members), NS_GET_IID(nsIPropertyBag));
}

nsCOMPtr<nsIAMFObject2> Packet(uint16_t version, const std::vector<nsCOMPtr<nsIVariant>>& values,
                               bool withHeader = false) {
  nsCOMPtr<nsIAMFObject2> packet = do_CreateInstance(NS_AMFOBJECT2_CONTRACTID);
  EXPECT_TRUE(packet);
  EXPECT_EQ(NS_OK, packet->SetVersion(version));
  if (withHeader) {
    // The content of the header hardly matters, since the writer refuses a packet with headers
    // right after their count.
    EXPECT_EQ(NS_OK, packet->AddHeader(u"h"_ns, false, Value([](auto v) { v->SetAsVoid(); })));
  }
  for (const auto& value : values) EXPECT_EQ(NS_OK, packet->AddBody(u"a"_ns, u"b"_ns, value));
  return packet;
}

// The bytes before the value of a packet with one body "a", "b".
std::string BodyPrefix(uint16_t version) {
  // In order: the version, the header count 0, the body count 1, "a" and "b" each with a 16-bit
  // length, and a four-byte length field filled with FF, which in AMF means that the length is not
  // known.
  return Bytes(version == 0 ? "00 00 00 00 00 01 00 01 61 00 01 62 FF FF FF FF"
                            : "00 03 00 00 00 01 00 01 61 00 01 62 FF FF FF FF");
}

class AMFSerializer2Test : public OneObjectTest<nsIAMFSerializer2> {
 protected:
  AMFSerializer2Test() : OneObjectTest(NS_AMFSERIALIZER2_CONTRACTID) {}

  // The stream's bytes and result; the string form must agree: the same
  // bytes on success, nothing on failure.
  std::pair<nsresult, std::string> Write(nsIAMFObject2* packet) {
    // No limit here, so whatever was sent before a refusal stays in the sink and a case can state
    // how far the writer got.
    RefPtr<CaptureSink> sink = new CaptureSink();
    nsresult rv = mWriter->SerializeToStream(packet, sink);
    // Starts with content, so that a writer that appends, or leaves the string alone when it
    // fails, is caught.
    nsCString text("left over");
    nsresult stringRv = mWriter->SerializeToString(packet, text);
    EXPECT_EQ(rv, stringRv);
    EXPECT_EQ(NS_SUCCEEDED(rv) ? sink->Bytes() : std::string(),
              std::string(text.get(), text.Length()));
    // These are the stream's bytes, because the string form is emptied on failure and would hide
    // the partial output.
    return {rv, sink->Bytes()};
  }

  // Another name for the base's mObject. It is bound before SetUp creates the object, but as a
  // reference it sees the one that SetUp puts there.
  nsCOMPtr<nsIAMFSerializer2>& mWriter = mObject;
};

// packet is a function so that the objects are made when the row's turn comes. For a refusal,
// bytes is what went out before it.
struct WriteCase {
  const char* name;
  std::function<nsCOMPtr<nsIAMFObject2>()> packet;
  nsresult result;
  std::string bytes;
};

// One body "a", "b" holding the value; the expected bytes after its prefix.
WriteCase Body(const char* name, uint16_t version, std::function<nsCOMPtr<nsIVariant>()> value,
               const char* hex, nsresult result = NS_OK) {
  // Captures by copy, since the lambda runs after Body has returned. The prefix is expected for
  // refused values too, as the writer sends it before it looks at the value.
  return {name, [=] { return Packet(version, {value()}); }, result,
          BodyPrefix(version) + Bytes(hex)};
}

nsCOMPtr<nsIVariant> Double(double d) {
  return Value([=](auto v) { v->SetAsDouble(d); });
}
nsCOMPtr<nsIVariant> Int32(int32_t i) {
  return Value([=](auto v) { v->SetAsInt32(i); });
}
nsCOMPtr<nsIVariant> Int64(int64_t i) {
  return Value([=](auto v) { v->SetAsInt64(i); });
}
nsCOMPtr<nsIVariant> Uint64(uint64_t i) {
  return Value([=](auto v) { v->SetAsUint64(i); });
}
nsCOMPtr<nsIVariant> Bool(bool b) {
  return Value([=](auto v) { v->SetAsBool(b); });
}
// The text is wrapped without a copy and measured up to its null, so it cannot carry a null
// character.
nsCOMPtr<nsIVariant> Text(const char* text) {
  return Value([=](auto v) { v->SetAsAUTF8String(nsDependentCString(text)); });
}
nsCOMPtr<nsIVariant> Void() {
  return Value([](auto v) { v->SetAsVoid(); });
}
nsCOMPtr<nsIVariant> Empty() {
  return Value([](auto v) { v->SetAsEmpty(); });
}
nsCOMPtr<nsIVariant> EmptyArray() {
  return Value([](auto v) { v->SetAsEmptyArray(); });
}
// An ID has no AMF form, so the writer refuses it before the value's first byte.
nsCOMPtr<nsIVariant> ID() {
  return Value([](auto v) {
    nsID id = NS_GET_IID(nsISupports);
    v->SetAsID(id);
  });
}
// Here the array's header has already gone out when the first element is refused, so these cases
// expect some bytes, unlike a single ID.
nsCOMPtr<nsIVariant> TwoIDs() {
  nsID id = NS_GET_IID(nsISupports);
  return ArrayOf<nsID*>(nsIDataType::VTYPE_ID, {&id, &id});
}
// An interface variant holding another variant: no property bag.
nsCOMPtr<nsIVariant> VariantInVariant() { return Holding(Double(1), NS_GET_IID(nsIVariant)); }
// An interface array whose one element is a variant holding an array.
nsCOMPtr<nsIVariant> ArrayInArray() {
  // Keeps the inner variant alive until the outer array holds its own reference; inner.get() alone
  // would not.
  nsCOMPtr<nsIVariant> inner = ArrayOf<uint8_t>(nsIDataType::VTYPE_BOOL, {1});
  static const nsIID kVariantIID = NS_GET_IID(nsIVariant);
  return ArrayOf<nsISupports*>(nsIDataType::VTYPE_INTERFACE, {inner.get()}, &kVariantIID);
}

// The packet's own fields have the same layout in both versions. In version 3, 11 switches a
// body's value to AMF3, but doubles, numbers outside the integer range, void and a top-level empty
// array stay in their AMF0 form. AMF3 integers are 04 and a U29 of the 29-bit pattern, so -1 is FF
// FF FF FF, and a char of 233 is 81 69 (1 * 128 + 105). -268435456 already goes out as a double,
// while -268435455 is still an integer.
std::vector<WriteCase> Cases() {
  const nsresult kNotImplemented = NS_ERROR_NOT_IMPLEMENTED;
  return {
      {"empty version 0", [] { return Packet(0, {}); }, NS_OK, Bytes("00 00 00 00 00 00")},
      {"empty version 3", [] { return Packet(3, {}); }, NS_OK, Bytes("00 03 00 00 00 00")},
      {"a header", [] { return Packet(0, {}, true); }, kNotImplemented, Bytes("00 00 00 01")},
      // AMF0
      Body(
          "double", 0, [] { return Double(1.5); }, "00 3F F8 00 00 00 00 00 00"),
      Body(
          "empty bag", 0, [] { return Bag({}); }, "03 00 00 09"),
      Body(
          "bag x:true", 0,
          [] {
            // 03 opens the object, 00 01 78 is the name "x" with its length, 01 01 is true, and 00
            // 00 09 closes it.
            return Bag({{u"x", Bool(true)}});
          },
          "03 00 01 78 01 01 00 00 09"),
      Body(
          "empty name", 0,
          [] {
            // An AMF0 object ends with an empty name followed by 09, so an empty name followed by
            // another marker, here 05, is still a member. AMF3 has no such distinction and refuses
            // the name.
            return Bag({{u"", Void()}});
          },
          "03 00 00 05 00 00 09"),
      Body("void", 0, Void, "05"),
      Body("empty", 0, Empty, "05"),
      Body("ID", 0, ID, "", kNotImplemented),
      Body("empty array", 0, EmptyArray, "0A 00 00 00 00"),
      Body(
          "bool array", 0,
          [] {
            // 0A and a 32-bit count, then each element with its own marker.
            return ArrayOf<uint8_t>(nsIDataType::VTYPE_BOOL, {1, 0});
          },
          "0A 00 00 00 02 01 01 01 00"),
      Body(
          "char", 0, [] { return Value([](auto v) { v->SetAsChar('A'); }); },
          "00 40 50 40 00 00 00 00 00"),
      Body(
          "wchar_str é", 0,
          [] { return ArrayOf<const char16_t*>(nsIDataType::VTYPE_WCHAR_STR, {u"\u00e9"}); },
          "0A 00 00 00 01 02 00 02 C3 A9"),
      Body(
          "char_str with a null", 0,
          [] {
            // A null string in an array does not fail; it is written as the null marker, 05 in
            // AMF0 and 01 in AMF3.
            return ArrayOf<const char*>(nsIDataType::VTYPE_CHAR_STR, {"a", nullptr});
          },
          "0A 00 00 00 02 02 00 01 61 05"),
      Body("two IDs", 0, TwoIDs, "0A 00 00 00 02", kNotImplemented),
      Body(
          "2^53 + 1", 0, [] { return Int64((int64_t(1) << 53) + 1); },
          "00 43 40 00 00 00 00 00 00"),
      Body(
          "uint8 array", 0,
          [] {
            // AMF0 has no byte form, so every byte becomes a marker and an eight-byte double. AMF3
            // sends the same array as 0C and the raw bytes.
            return ArrayOf<uint8_t>(nsIDataType::VTYPE_UINT8, {1, 2});
          },
          "0A 00 00 00 02 00 3F F0 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00"),
      Body(
          "int16 array", 0, [] { return ArrayOf<int16_t>(nsIDataType::VTYPE_INT16, {-1}); },
          "0A 00 00 00 01 00 BF F0 00 00 00 00 00 00"),
      Body("variant in a variant", 0, VariantInVariant, "", NS_NOINTERFACE),
      Body("array in an array", 0, ArrayInArray, "0A 00 00 00 01 0A 00 00 00 01 01 01"),
      Body(
          "null interface element", 0,
          [] { return ArrayOf<nsISupports*>(nsIDataType::VTYPE_INTERFACE, {nullptr}); },
          "0A 00 00 00 01", NS_ERROR_INVALID_ARG),
      // AMF3
      Body(
          "-1", 3, [] { return Int32(-1); }, "11 04 FF FF FF FF"),
      Body(
          "268435455", 3, [] { return Int32(268435455); }, "11 04 BF FF FF FF"),
      Body(
          "268435456", 3, [] { return Int32(268435456); }, "00 41 B0 00 00 00 00 00 00"),
      Body(
          "-268435455", 3, [] { return Int32(-268435455); }, "11 04 C0 80 80 01"),
      Body(
          "-268435456", 3, [] { return Int32(-268435456); }, "00 C1 B0 00 00 00 00 00 00"),
      Body(
          "INT32_MIN", 3, [] { return Int32(std::numeric_limits<int32_t>::min()); },
          "00 C1 E0 00 00 00 00 00 00"),
      Body(
          "INT64_MIN", 3, [] { return Int64(std::numeric_limits<int64_t>::min()); },
          "00 C3 E0 00 00 00 00 00 00"),
      Body(
          "UINT64_MAX", 3, [] { return Uint64(std::numeric_limits<uint64_t>::max()); },
          "00 43 F0 00 00 00 00 00 00"),
      Body(
          "UINT32_MAX", 3, [] { return Value([](auto v) { v->SetAsUint32(0xFFFFFFFF); }); },
          "00 41 EF FF FF FF E0 00 00"),
      Body(
          "INT32_MIN inside", 3,
          [] {
            // Once inside an AMF3 object there is no way back to AMF0, so the double takes the
            // AMF3 marker 05 instead of the 00 it gets as a body's whole value.
            return Bag({{u"m", Int32(std::numeric_limits<int32_t>::min())}});
          },
          "11 0A 0B 01 03 6D 05 C1 E0 00 00 00 00 00 00 01"),
      Body(
          "uint8 128", 3, [] { return Value([](auto v) { v->SetAsUint8(128); }); }, "11 04 81 00"),
      Body(
          "char 233", 3, [] { return Value([](auto v) { v->SetAsChar(char(233)); }); },
          "11 04 81 69"),
      Body(
          "int8 -128", 3, [] { return Value([](auto v) { v->SetAsInt8(-128); }); },
          "11 04 FF FF FF 80"),
      Body(
          "true", 3, [] { return Bool(true); }, "11 03"),
      Body(
          "1.5", 3, [] { return Double(1.5); }, "00 3F F8 00 00 00 00 00 00"),
      Body(
          "1.5 inside", 3,
          [] {
            // Compare the case before: alone, 1.5 has no 11 and starts with 00; as a member it
            // starts with 05.
            return Bag({{u"d", Double(1.5)}});
          },
          "11 0A 0B 01 03 64 05 3F F8 00 00 00 00 00 00 01"),
      Body("void", 3, Void, "05"),
      Body(
          "empty text", 3, [] { return Text(""); }, "11 06 01"),
      Body(
          "abc", 3, [] { return Text("abc"); }, "11 06 07 61 62 63"),
      Body(
          "empty bag", 3, [] { return Bag({}); }, "11 0A 0B 01 01"),
      Body(
          "bag a:1", 3,
          [] {
            // 0A 0B 01 opens an object with no class name. Names are a length and a mark bit, 1 <<
            // 1 | 1 = 03, then the text. The last 01 is an empty name, which ends the object.
            return Bag({{u"a", Int32(1)}});
          },
          "11 0A 0B 01 03 61 04 01 01"),
      Body(
          "{o:{x:true}}", 3,
          [] {
            // The inner object repeats 0B 01 in full instead of referring back to the outer one,
            // and each object has its own closing 01.
            return Bag({{u"o", Bag({{u"x", Bool(true)}})}});
          },
          "11 0A 0B 01 03 6F 0A 0B 01 03 78 03 01 01"),
      Body("empty array", 3, EmptyArray, "0A 00 00 00 00"),
      Body(
          "empty array inside", 3,
          [] {
            // Inside the bag the array takes the AMF3 form: 09, then 01 for a count of 0 and 01
            // for no named entries. The third 01 closes the bag.
            return Bag({{u"e", EmptyArray()}});
          },
          "11 0A 0B 01 03 65 09 01 01 01"),
      Body(
          "uint8 array", 3,
          [] {
            // 07 is the length 3 << 1 | 1. Both 8-bit element types take this form; 16-bit ones go
            // out as an ordinary array of integers.
            return ArrayOf<uint8_t>(nsIDataType::VTYPE_UINT8, {1, 2, 3});
          },
          "11 0C 07 01 02 03"),
      Body(
          "int8 array", 3, [] { return ArrayOf<int8_t>(nsIDataType::VTYPE_INT8, {-1}); },
          "11 0C 03 FF"),
      Body(
          "int16 array", 3, [] { return ArrayOf<int16_t>(nsIDataType::VTYPE_INT16, {-1}); },
          "11 09 03 01 04 FF FF FF FF"),
      Body(
          "int32 array out of range", 3,
          [] { return ArrayOf<int32_t>(nsIDataType::VTYPE_INT32, {INT32_MIN}); },
          "11 09 03 01 05 C1 E0 00 00 00 00 00 00"),
      Body(
          "bool array", 3,
          [] {
            // 05 is the count 2 << 1 | 1 and 01 says there are no named entries. AMF3 bools are
            // bare markers, 03 for true and 02 for false.
            return ArrayOf<uint8_t>(nsIDataType::VTYPE_BOOL, {1, 0});
          },
          "11 09 05 01 03 02"),
      Body(
          "wchar_str with a null", 3,
          [] {
            // The length counts UTF-8 bytes and not UTF-16 units: the single character takes two,
            // so 2 << 1 | 1 = 05.
            return ArrayOf<const char16_t*>(nsIDataType::VTYPE_WCHAR_STR, {u"é", nullptr});
          },
          "11 09 05 01 06 05 C3 A9 01"),
      Body("two IDs", 3, TwoIDs, "11 09 05 01", kNotImplemented),
      Body("ID", 3, ID, "", kNotImplemented),
      Body(
          "empty name", 3,
          [] {
            // An empty name would read as the end of the object, so it is refused, after the
            // object's opening bytes have gone out.
            return Bag({{u"", Int32(5)}});
          },
          "11 0A 0B 01", NS_ERROR_FAILURE),
      Body("variant in a variant", 3, VariantInVariant, "11", NS_NOINTERFACE),
      Body("array in an array", 3, ArrayInArray, "11 09 03 01 09 03 01 03"),
  };
}

TEST_F(AMFSerializer2Test, BytesOfEveryForm) {
  for (const WriteCase& c : Cases()) {
    nsCOMPtr<nsIAMFObject2> packet = c.packet();
    auto [rv, bytes] = Write(packet);
    EXPECT_EQ(c.result, rv) << c.name;
    EXPECT_EQ(c.bytes, bytes) << c.name;
  }
}

TEST_F(AMFSerializer2Test, TextLengths) {
  for (uint16_t version : {0, 3}) {
    std::string longest(65535, 'x');
    auto [rv, bytes] = Write(Packet(version, {Text(longest.c_str())}));
    EXPECT_EQ(NS_OK, rv);
    // AMF0 has a 16-bit length. AMF3 writes 65535 << 1 | 1 = 0x1FFFF as a U29, which is 87 FF 7F.
    std::string expected = version == 0 ? Bytes("02 FF FF") : Bytes("11 06 87 FF 7F");
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two strings of 64 KB.
    EXPECT_TRUE(BodyPrefix(version) + expected + longest == bytes) << version;

    // AMF0 has no long form: one byte more is refused after the marker.
    std::string tooLong(65536, 'x');
    std::tie(rv, bytes) = Write(Packet(version, {Text(tooLong.c_str())}));
    if (version == 0) {
      EXPECT_EQ(NS_ERROR_FAILURE, rv);
      EXPECT_EQ(BodyPrefix(0) + Bytes("02"), bytes);
    } else {
      EXPECT_EQ(NS_OK, rv);
      // 65536 << 1 | 1 = 0x20001, which as a U29 is 88 80 01.
      EXPECT_TRUE(BodyPrefix(3) + Bytes("11 06 88 80 01") + tooLong == bytes);
    }
  }
}

// A chain of bags, each holding the next under "n".
nsCOMPtr<nsIVariant> Nested(int depth) {
  nsCOMPtr<nsIVariant> value = Void();
  // Works from the inside out: Nested(2) is a bag whose "n" is a bag whose "n" is void.
  for (int i = 0; i < depth; ++i) value = Bag({{u"n", value}});
  return value;
}

TEST_F(AMFSerializer2Test, NestingIsBounded) {
  for (uint16_t version : {0, 3}) {
    EXPECT_EQ(NS_OK, Write(Packet(version, {Nested(64)})).first) << version;
    // The limit counts bags, and is the same in both encodings: 64 inside one another pass, and
    // one more is refused.
    EXPECT_EQ(NS_ERROR_FAILURE, Write(Packet(version, {Nested(65)})).first) << version;

    // The bag starts empty because the variant that goes into it needs the bag to exist first.
    nsCOMPtr<nsIWritablePropertyBag> bag = NewBag({});
    nsCOMPtr<nsIVariant> self = Holding(bag, NS_GET_IID(nsIPropertyBag));
    ASSERT_EQ(NS_OK, bag->SetProperty(u"self"_ns, self));
    // This value has no end, so a writer without a bound on depth would never return from it.
    EXPECT_EQ(NS_ERROR_FAILURE, Write(Packet(version, {self})).first) << version;
    // Break the cycle, or the bag and its variant keep each other.
    bag->DeleteProperty(u"self"_ns);
  }
}

TEST_F(AMFSerializer2Test, AStreamThatFailsPartWay) {
  static const nsIID kVariantIID = NS_GET_IID(nsIVariant);
  for (uint16_t version : {0, 3}) {
    // The temporaries live until the end of the full statement, by which time the array holds its
    // own references to them.
    nsCOMPtr<nsIVariant> elements = ArrayOf<nsISupports*>(
        nsIDataType::VTYPE_INTERFACE,
        {Text("t").get(), Int32(7).get(), Bag({{u"b", Bool(false)}}).get()}, &kVariantIID);
    // Mixes a nested bag, an interface array, a byte array, a string array and a second body, so
    // that the stream's failure lands inside many different writing steps.
    nsCOMPtr<nsIAMFObject2> packet = Packet(
        version, {Bag({{u"list", elements},
                       {u"bytes", ArrayOf<uint8_t>(nsIDataType::VTYPE_UINT8, {1, 2})},
                       {u"names", ArrayOf<const char*>(nsIDataType::VTYPE_CHAR_STR, {"x"})}}),
                  Double(2)});
    auto [rv, whole] = Write(packet);
    ASSERT_EQ(NS_OK, rv);
    // Every limit short of the full size, starting at 0, so that each byte of the packet is once
    // the first that does not fit.
    for (size_t limit = 0; limit < whole.size(); ++limit) {
      RefPtr<CaptureSink> sink = new CaptureSink(limit);
      EXPECT_EQ(NS_BASE_STREAM_CLOSED, mWriter->SerializeToStream(packet, sink)) << limit;
      // The sink refuses a write whole, so it may hold fewer bytes than limit. If the writer went
      // on after a refusal, a later, shorter write could still fit; the bytes would then no longer
      // be a prefix of the whole.
      EXPECT_EQ(whole.substr(0, sink->Bytes().size()), sink->Bytes()) << limit;
    }
  }
}

TEST_F(AMFSerializer2Test, MissingArguments) {
  RefPtr<CaptureSink> sink = new CaptureSink();
  nsCOMPtr<nsIAMFObject2> packet = Packet(0, {});
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mWriter->SerializeToStream(nullptr, sink));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mWriter->SerializeToStream(packet, nullptr));
  nsCString text("x");
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mWriter->SerializeToString(nullptr, text));
  // The string is emptied even when there is no packet to write.
  EXPECT_TRUE(text.IsEmpty());
}

// A refusal is silent where it is made and logged once by each level above;
// a packet that is written logs nothing.
TEST_F(AMFSerializer2Test, FailuresAreLoggedOncePerLevel) {
  const std::string warning = "'NS_ENSURE_SUCCESS(rv, rv) failed'";
  // Made before the first write, as the check that a written packet logs nothing needs the capture
  // running by then.
  vemto::testing::LogCapture capture;
  RefPtr<CaptureSink> sink = new CaptureSink();
  EXPECT_EQ(NS_OK, mWriter->SerializeToStream(Packet(3, {Bag({{u"a", Int32(1)}})}), sink));
  EXPECT_TRUE(capture.Messages().empty());

  // An ID body value: the body, the bodies and SerializeToStream.
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, mWriter->SerializeToStream(Packet(3, {ID()}), sink));
  // The sink has no limit and still holds the earlier packet; this test looks at results and
  // messages, not at bytes.
  EXPECT_EQ(3u, capture.Count("debug", warning));
  // An empty AMF3 name: the object, the value, then the same three.
  capture.Clear();
  // The three messages from the ID case would otherwise be counted again below.
  EXPECT_EQ(NS_ERROR_FAILURE,
            mWriter->SerializeToStream(Packet(3, {Bag({{u"", Int32(5)}})}), sink));
  EXPECT_EQ(5u, capture.Count("debug", warning));
  // The total equals the number of warnings, so nothing else was logged, at any level.
  EXPECT_EQ(5u, capture.Messages().size());
}

}  // namespace
