// The second-generation reader: every marker, the AMF3 references, and what
// cut, lying and deeply nested input costs.
#include <sys/resource.h>

#include <string>

#include "AMFTestSupport.h"
#include "VariantText.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFObject2.h"
#include "nsIAMFParser2.h"
#include "nsIArray.h"
#include "nsIPropertyBag2.h"
#include "nsString.h"
#include "vemto/LogCapture.h"

namespace {

// A version-3 packet without headers whose one body holds the value.
std::string BodyPacket(const std::string& value) {
  return Bytes("00 03 00 00 00 01 00 00 00 00 00 00 00 00") + value;
}

enum class Input { String, Stream, OneByteStream };

class AMFParser2Test : public OneObjectTest<nsIAMFParser2> {
 protected:
  AMFParser2Test() : OneObjectTest(NS_AMFPARSER2_CONTRACTID) {}

  // On failure `packet` must come back as it went in.
  nsresult Parse(const std::string& bytes, Input input, nsCOMPtr<nsIAMFObject2>& packet) {
    nsIAMFObject2* out = packet.get();
    nsresult rv;
    switch (input) {
      case Input::String:
        rv = mParser->ParseFromString(nsDependentCString(bytes.data(), uint32_t(bytes.size())),
                                      &out);
        break;
      case Input::Stream:
        rv = mParser->ParseFromStream(MakeSource(bytes, Delivery::Buffered), &out);
        break;
      default:
        rv = mParser->ParseFromStream(MakeSource(bytes, Delivery::OneByteReads), &out);
        break;
    }
    if (NS_FAILED(rv)) {
      EXPECT_EQ(packet.get(), out) << "a failure leaves the result untouched";
      return rv;
    }
    packet = out;
    out->Release();
    return rv;
  }

  static nsCOMPtr<nsIVariant> BodyValue(nsIAMFObject2* packet, uint32_t index = 0) {
    nsCOMPtr<nsIArray> bodies;
    packet->GetBodies(getter_AddRefs(bodies));
    nsCOMPtr<nsIPropertyBag2> body;
    nsCOMPtr<nsIVariant> value;
    if (bodies && NS_SUCCEEDED(bodies->QueryElementAt(index, NS_GET_IID(nsIPropertyBag2),
                                                      getter_AddRefs(body))))
      body->Get(u"value"_ns, getter_AddRefs(value));
    return value;
  }

  // The value's text, or the failure's code as text.
  std::string Read(const std::string& value, Input input) {
    nsCOMPtr<nsIAMFObject2> packet;
    nsresult rv = Parse(BodyPacket(value), input, packet);
    if (NS_FAILED(rv)) return ErrorText(rv);
    return VariantText(BodyValue(packet));
  }

  nsCOMPtr<nsIAMFParser2>& mParser = mObject;
};

const std::string kFailure = ErrorText(NS_ERROR_FAILURE);
const std::string kNotImplemented = ErrorText(NS_ERROR_NOT_IMPLEMENTED);

const ValueCase kValues[] = {
    // AMF0
    {"00 3F F0 00 00 00 00 00 00", "d1"},
    {"01 00", "false"},
    {"01 02", "true"},
    {"02 00 01 61", "\"a\""},
    {"03 00 01 61 00 3F F0 00 00 00 00 00 00 00 00 09", "{a:d1}"},
    {"03 00 01 78 09", "{}"},  // the name before the end marker is dropped
    {"03 00 00 05 00 00 09", "{:null}"},
    {"05", "null"},
    {"06", "null"},
    {"07 00 01", kNotImplemented},
    {"08 00 00 00 09 00 01 30 02 00 01 61 00 00 09", "{0:\"a\"}"},
    {"0A 00 00 00 00", "[]"},
    {"0A 00 00 00 02 00 3F F0 00 00 00 00 00 00 11 04 05", "[d1,i5]"},
    {"0B 00 00 00 00 00 00 00 00 00 00", kNotImplemented},
    {"0F 00 00 00 02 68 69", "c\"hi\""},
    {"10 00 01 43 00 01 61 05 00 00 09", "{a:null}"},
    {"04", kFailure},
    {"09", kFailure},
    {"0C 00 00 00 00", kFailure},
    {"0D", kFailure},
    {"0E", kFailure},
    {"12", kFailure},
    // AMF3 scalars and the U29 forms
    {"11 01", "null"},
    {"11 02", "false"},
    {"11 03", "true"},
    {"11 04 7F", "i127"},
    {"11 04 81 00", "i128"},
    {"11 04 FF 7F", "i16383"},
    {"11 04 81 80 00", "i16384"},
    {"11 04 FF FF FF FF", "i-1"},
    {"11 04 80 80 80 00", "i0"},
    {"11 04 BF FF FF FF", "i268435455"},
    {"11 04 C0 80 80 00", "i-268435456"},
    {"11 05 3F F0 00 00 00 00 00 00", "d1"},
    {"11 06 01", "\"\""},
    {"11 06 03 61", "\"a\""},
    {"11 0C 07 0A 0B 0C", "u8[0a,0b,0c]"},
    {"11 0C 01", "u8[]"},
    {"11 00", kFailure},
    {"11 07", kFailure},
    {"11 08", kFailure},
    {"11 0B", kFailure},
    {"11 0D", kFailure},
    {"11 11", kFailure},
    // AMF3 containers
    {"11 0A 0B 01 01", "{}"},
    {"11 0A 0B 03 43 03 61 04 01 01", "{a:i1}"},  // the class name is dropped
    {"11 0A 03 01", kFailure},                    // sealed traits
    {"11 0A 01", kFailure},                       // traits not seen yet
    {"11 0A 07 01", kFailure},                    // externalizable
    {"11 09 01 01", "[]"},
    {"11 09 05 01 04 01 04 02", "[i1,i2]"},
    {"11 09 03 03 61 04 05 01 04 07", "{0:i7,a:i5}"},
    // AMF3 references, within one header or body value
    {"11 06 00", kFailure},
    {"11 09 05 01 06 03 61 06 00", "[\"a\",\"a\"]"},
    {"11 09 05 01 0A 0B 01 01 0A 02", "[{},{}]"},
    {"11 09 05 01 0A 0B 01 03 61 04 01 01 0A 01 00 04 02 01", "[{a:i1},{a:i2}]"},
    {"11 09 03 01 0A 00", kFailure},  // the array still being read
    {"11 09 03 00 04 05 01 04 07", kFailure},
    {"11 09 05 01 0C 03 0A 0C 02", "[u8[0a],u8[0a]]"},
    {"0A 00 00 00 02 11 06 03 61 11 06 00", "[\"a\",\"a\"]"},  // shared by the 0x11 values
};

TEST_F(AMFParser2Test, EveryMarkerFromStringAndStreams) {
  for (Input input : {Input::String, Input::Stream, Input::OneByteStream}) {
    for (const ValueCase& c : kValues) {
      EXPECT_EQ(c.expected, Read(Bytes(c.bytes), input)) << c.bytes << " input " << int(input);
    }
  }
}

TEST_F(AMFParser2Test, AReferenceGivesTheSameValue) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"11 09 05 01 0A 0B 01 01 0A 02", "[{},{}]"},
      // A string met again is the variant made the first time.
      {"11 09 05 01 06 03 61 06 00", "[\"a\",\"a\"]"},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsIAMFObject2> packet;
    ASSERT_EQ(NS_OK, Parse(BodyPacket(Bytes(c.bytes)), Input::String, packet)) << c.bytes;
    EXPECT_EQ(c.text, VariantText(BodyValue(packet)));
    // The variant holds the same object twice.
    nsCOMPtr<nsIVariant> array = BodyValue(packet);
    uint16_t type = 0;
    nsIID iid;
    uint32_t count = 0;
    void* data = nullptr;
    ASSERT_EQ(NS_OK, array->GetAsArray(&type, &iid, &count, &data));
    auto** elements = static_cast<nsIVariant**>(data);
    ASSERT_EQ(2u, count);
    EXPECT_EQ(elements[0], elements[1]) << c.bytes;
    for (uint32_t i = 0; i < count; ++i) elements[i]->Release();
    free(data);
  }
}

TEST_F(AMFParser2Test, Envelope) {
  const std::string twoHeadersOneBody = Bytes(
      "00 00 00 02 00 01 68 01 00 00 00 00 05 00 00 00 FF FF FF FF 02 00 01 61"
      " 00 01 00 02 2F 31 00 01 2F 00 00 00 00 01 01 07");  // trailing byte unread
  nsCOMPtr<nsIAMFObject2> packet;
  ASSERT_EQ(NS_OK, Parse(twoHeadersOneBody, Input::String, packet));
  uint16_t version = 7;
  packet->GetVersion(&version);
  EXPECT_EQ(0, version);
  nsCOMPtr<nsIArray> headers, bodies;
  packet->GetHeaders(getter_AddRefs(headers));
  packet->GetBodies(getter_AddRefs(bodies));
  uint32_t length = 0;
  headers->GetLength(&length);
  EXPECT_EQ(2u, length);
  nsCOMPtr<nsIPropertyBag2> header, body;
  ASSERT_EQ(NS_OK, headers->QueryElementAt(0, NS_GET_IID(nsIPropertyBag2), getter_AddRefs(header)));
  nsString name;
  bool required = false;
  header->GetPropertyAsAString(u"key"_ns, name);
  header->GetPropertyAsBool(u"required"_ns, &required);
  EXPECT_TRUE(name.EqualsLiteral("h"));
  EXPECT_TRUE(required);
  ASSERT_EQ(NS_OK, bodies->QueryElementAt(0, NS_GET_IID(nsIPropertyBag2), getter_AddRefs(body)));
  nsString target, response;
  body->GetPropertyAsAString(u"target"_ns, target);
  body->GetPropertyAsAString(u"response"_ns, response);
  EXPECT_TRUE(target.EqualsLiteral("/1"));
  EXPECT_TRUE(response.EqualsLiteral("/"));
  EXPECT_EQ("true", VariantText(BodyValue(packet)));

  ASSERT_EQ(NS_OK, Parse(Bytes("00 03 00 00 00 00"), Input::String, packet));
  for (const char* version : {"00 01 00 00 00 00", "00 02 00 00 00 00"}) {
    nsCOMPtr<nsIAMFObject2> kept = packet;
    EXPECT_EQ(NS_ERROR_FAILURE, Parse(Bytes(version), Input::String, packet));
    EXPECT_EQ(kept, packet);
  }
}

TEST_F(AMFParser2Test, TablesStartAfreshForEachBody) {
  const std::string twoBodies = Bytes(
      "00 03 00 00 00 02 00 00 00 00 00 00 00 00 11 06 03 61"
      " 00 00 00 00 00 00 00 00 11 06 00");
  nsCOMPtr<nsIAMFObject2> packet;
  EXPECT_EQ(NS_ERROR_FAILURE, Parse(twoBodies, Input::String, packet));
}

TEST_F(AMFParser2Test, EveryCutFixtureFails) {
  for (const ValueCase& c : kValues) {
    if (c.expected.rfind("error", 0) == 0) continue;
    const std::string whole = BodyPacket(Bytes(c.bytes));
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      nsCOMPtr<nsIAMFObject2> packet;
      EXPECT_EQ(NS_ERROR_FAILURE, Parse(whole.substr(0, cut), Input::String, packet))
          << c.bytes << " cut at " << cut;
    }
  }
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(AMFParser2Test, DeclaredSizesReserveNothingTheInputCannotHold) {
  const char* lying[] = {
      "0A FF FF FF FF 05",           // strict array of 2^32 - 1
      "0F FF FF FF FF 61",           // xml document of 4 GiB
      "02 FF FF 61",                 // string of 65535
      "11 06 FF FF FF FF 61",        // AMF3 string of 0x0FFFFFFF
      "11 0C FF FF FF FF 61",        // byte array of 0x0FFFFFFF
      "11 09 FF FF FF FF 01 01",     // dense array of 0x0FFFFFFF
      "11 09 FF FF FF FF 03 61 01",  // named part, then 0x0FFFFFFF elements
      "11 0A 0B 01 FF FF FF FF 61",  // member name of 0x0FFFFFFF
  };
  long before = PeakRssKiB();
  for (Input input : {Input::String, Input::Stream, Input::OneByteStream}) {
    for (const char* bytes : lying) {
      EXPECT_EQ(kFailure, Read(Bytes(bytes), input)) << bytes;
    }
  }
  EXPECT_LT(PeakRssKiB() - before, 16 * 1024);
}

// A packet holds at most 2^16 values, counted over all its headers and
// bodies: a value can cost one input byte and each becomes an object, so a
// 1 MB packet of nulls is refused before it holds more than the bound.
TEST_F(AMFParser2Test, ValuesPerPacketAreBounded) {
  constexpr uint32_t kBound = 1u << 16;
  auto nulls = [](uint32_t declared, uint32_t count) {
    const char head[] = {0x0A, char(declared >> 24), char(declared >> 16), char(declared >> 8),
                         char(declared)};
    return std::string(head, sizeof head) + std::string(count, '\x05');
  };
  auto bodies = [](const std::string& value, int count) {
    std::string packet = Bytes("00 03 00 00") + std::string{0, char(count)};
    for (int i = 0; i < count; ++i) packet += Bytes("00 00 00 00 00 00 00 00") + value;
    return packet;
  };
  const std::string illegal = ErrorText(NS_ERROR_ILLEGAL_VALUE);
  const struct {
    std::string packet;
    bool reads;
  } cases[] = {
      {bodies(nulls(kBound - 1, kBound - 1), 1), true},
      {bodies(nulls(kBound, kBound), 1), false},
      {bodies(nulls(kBound / 2 - 1, kBound / 2 - 1), 2), true},
      {bodies(nulls(kBound / 2, kBound / 2), 2), false},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsIAMFObject2> packet;
    EXPECT_EQ(c.reads ? NS_OK : NS_ERROR_ILLEGAL_VALUE, Parse(c.packet, Input::String, packet))
        << c.packet.size() << " bytes";
  }
  long before = PeakRssKiB();
  EXPECT_EQ(illegal, Read(nulls(0xFFFFFFFF, 1 << 20), Input::Stream));
  EXPECT_LT(PeakRssKiB() - before, 64 * 1024);
}

// The bytes of an AMF3 U29.
std::string U29(uint32_t value) {
  std::string out;
  if (value >= 0x200000) {
    out += char(0x80 | (value >> 22));
    out += char(0x80 | ((value >> 15) & 0x7F));
    out += char(0x80 | ((value >> 8) & 0x7F));
    return out + char(value & 0xFF);
  }
  if (value >= 0x4000) out += char(0x80 | (value >> 14));
  if (value >= 0x80) out += char(0x80 | ((value >> 7) & 0x7F));
  return out + char(value & 0x7F);
}

// An AMF3 dense array of the elements' bytes.
std::string Array3(uint32_t count, const std::string& elements) {
  return Bytes("09") + U29(count << 1 | 1) + Bytes("01") + elements;
}

// One inline string and `refs` references to it, in one array.
std::string StringAndReferences(uint32_t length, uint32_t refs) {
  std::string refBytes;
  for (uint32_t i = 0; i < refs; ++i) refBytes += Bytes("06 00");
  return Bytes("11") +
         Array3(refs + 1, Bytes("06") + U29(length << 1 | 1) + std::string(length, 'a') + refBytes);
}

// L(0) = [], L(k) = [L(k-1), a reference to L(k-1)]: a graph of `levels`
// arrays that stands for 2^levels.
std::string SharedHalves(uint32_t levels) {
  std::string value = Array3(0, "");
  for (uint32_t k = 1; k <= levels; ++k) {
    // The outermost array takes the table's first place, L(k-1) place levels - k + 1.
    value = Array3(2, value + Bytes("09") + U29((levels - k + 1) << 1));
  }
  return Bytes("11") + value;
}

// An array of an array of `size` nulls and `refs` references to it.
std::string ListAndReferences(uint32_t size, uint32_t refs) {
  std::string refBytes;
  for (uint32_t i = 0; i < refs; ++i) refBytes += Bytes("09 02");
  return Bytes("11") + Array3(refs + 1, Array3(size, std::string(size, '\x01')) + refBytes);
}

// A reference shares what it points at and costs what it stands for, over
// the whole packet: its nodes against the values a packet may hold, its
// bytes against what the packet carried itself plus a small allowance. So
// a 1 MB string with 59,999 references (54 GB once copied) and 218 bytes of
// shared halves (2^30 nodes for every walk) are refused, in small memory,
// while a few references read.
TEST_F(AMFParser2Test, ReferencesCostWhatTheyStandFor) {
  const struct {
    const char* name;
    std::string value;
    bool reads;
  } cases[] = {
      {"a long string referenced 59,999 times", StringAndReferences(900000, 59999), false},
      {"a long string referenced 3 times", StringAndReferences(900000, 3), false},
      {"a long string referenced once", StringAndReferences(900000, 1), true},
      {"a short string referenced 10,000 times", StringAndReferences(100, 10000), true},
      {"shared halves, 30 levels", SharedHalves(30), false},
      {"shared halves, 16 levels", SharedHalves(16), false},
      {"shared halves, 10 levels", SharedHalves(10), true},
      {"1,000 nulls referenced 70 times", ListAndReferences(1000, 70), false},
      {"1,000 nulls referenced 60 times", ListAndReferences(1000, 60), true},
  };
  long before = PeakRssKiB();
  for (const auto& c : cases) {
    nsCOMPtr<nsIAMFObject2> packet;
    EXPECT_EQ(c.reads ? NS_OK : NS_ERROR_ILLEGAL_VALUE,
              Parse(BodyPacket(c.value), Input::String, packet))
        << c.name;
  }
  EXPECT_LT(PeakRssKiB() - before, 64 * 1024);
  // The bound is the packet's, not each body's.
  std::string twice = Bytes("00 03 00 00 00 02");
  for (int i = 0; i < 2; ++i)
    twice += Bytes("00 00 00 00 00 00 00 00") + ListAndReferences(1000, 40);
  nsCOMPtr<nsIAMFObject2> packet;
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, Parse(twice, Input::String, packet));
}

TEST_F(AMFParser2Test, NestingIsBoundedAt64Containers) {
  auto nested = [](int levels, const char* open, const char* innermost) {
    std::string bytes = Bytes("11");
    for (int i = 1; i < levels; ++i) bytes += Bytes(open);
    return bytes + Bytes(innermost);
  };
  EXPECT_EQ(NS_OK, [&] {
    nsCOMPtr<nsIAMFObject2> packet;
    return Parse(BodyPacket(nested(64, "09 03 01", "09 01 01")), Input::String, packet);
  }());
  EXPECT_EQ(kFailure, Read(nested(65, "09 03 01", "09 01 01"), Input::String));
  EXPECT_EQ(kFailure, Read(nested(65, "0A 0B 01 03 61", "0A 0B 01 01"), Input::String));
  // AMF0 containers count alike.
  std::string amf0;
  for (int i = 0; i < 65; ++i) amf0 += Bytes("0A 00 00 00 01");
  EXPECT_EQ(kFailure, Read(amf0 + Bytes("05"), Input::String));
  EXPECT_EQ(kFailure, Read(std::string(100000, '\x09').insert(0, "\x11"), Input::String));
}

// A failure is logged once by each level it passes on the way out; a
// refusal is silent where it is made; a packet that reads logs nothing.
TEST_F(AMFParser2Test, FailuresAreLoggedOncePerLevel) {
  const std::string warning = "'NS_ENSURE_SUCCESS(rv, rv) failed'";
  vemto::testing::LogCapture capture;
  nsCOMPtr<nsIAMFObject2> packet;
  ASSERT_EQ(NS_OK, Parse(BodyPacket(Bytes("11 09 03 01 04 05")), Input::String, packet));
  EXPECT_TRUE(capture.Messages().empty());

  // A number cut short: the byte stream, the value reader, the top value,
  // the bodies, ParseFromStream and ParseFromString.
  EXPECT_EQ(kFailure, Read(Bytes("00 3F F0"), Input::String));
  EXPECT_EQ(6u, capture.Count("debug", warning));
  EXPECT_EQ(6u, capture.Messages().size());

  // A reference is refused silently where it is met; inside a strict array
  // the array logs it, then the four levels above.
  capture.Clear();
  EXPECT_EQ(kNotImplemented, Read(Bytes("0A 00 00 00 01 07 00 01"), Input::String));
  EXPECT_EQ(5u, capture.Count("debug", warning));
}

}  // namespace
