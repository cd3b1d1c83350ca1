// Packets read by our reader and written back by our writer say the same
// thing, in the canonical JSON form the interop checks use.
#include <string>

#include "AMFJson.h"
#include "AMFTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFParser.h"
#include "nsIAMFParser2.h"
#include "nsIAMFSerializer.h"
#include "nsIAMFSerializer2.h"
#include "nsString.h"

namespace {

using vemto::amf::interop::JsonToPacket;
using vemto::amf::interop::PacketToJson;

// Either generation's reader and writer, with the packet in between as JSON.
template <class Parser, class Packet>
std::string DecodeWith(const char* aParserContract, const std::string& bytes) {
  nsCOMPtr<Parser> parser = do_CreateInstance(aParserContract);
  nsCOMPtr<Packet> packet;
  EXPECT_EQ(NS_OK, parser->ParseFromString(nsDependentCSubstring(bytes.data(), bytes.size()),
                                           getter_AddRefs(packet)));
  std::string json;
  if (packet) {
    EXPECT_EQ(NS_OK, PacketToJson(packet, json));
  }
  return json;
}

template <class Packet, class Write>
std::string EncodeWith(const std::string& json, Write&& aWrite) {
  nsCOMPtr<Packet> packet;
  EXPECT_EQ(NS_OK, JsonToPacket(json, packet));
  nsCString bytes;
  if (packet) {
    EXPECT_EQ(NS_OK, aWrite(packet.get(), bytes));
  }
  return std::string(bytes.get(), bytes.Length());
}

class AMFRoundTripTest : public ComponentModelTest {
 protected:
  std::string Decode(const std::string& bytes) {
    return DecodeWith<nsIAMFParser2, nsIAMFObject2>(NS_AMFPARSER2_CONTRACTID, bytes);
  }

  std::string Encode(const std::string& json) {
    nsCOMPtr<nsIAMFSerializer2> writer = do_CreateInstance(NS_AMFSERIALIZER2_CONTRACTID);
    return EncodeWith<nsIAMFObject2>(json, [&](nsIAMFObject2* packet, nsCString& bytes) {
      return writer->SerializeToString(packet, bytes);
    });
  }

  // The same with the first generation; its writer with encoding 2.
  std::string Decode1(const std::string& bytes) {
    return DecodeWith<nsIAMFParser, nsIAMFObject>(NS_AMFPARSER_CONTRACTID, bytes);
  }

  std::string Encode1(const std::string& json) {
    nsCOMPtr<nsIAMFSerializer> writer = do_CreateInstance(NS_AMFSERIALIZER_CONTRACTID);
    return EncodeWith<nsIAMFObject>(json, [&](nsIAMFObject* packet, nsCString& bytes) {
      return writer->SerializeToString(packet, nsIAMFSerializer::ENCODING_AMF3, bytes);
    });
  }
};

// Every value kind that reads back as itself: AMF0 only in version 0, where
// AMF3 integers would come back as numbers; both in version 3. (An AMF0 xml
// document is read as an 8-bit string and written as a string, and the AMF3
// integer -268435456 is written as a double: neither is in here.)
const char* const kPackets[] = {
    // version 0: number, booleans, string, object with an empty name,
    // null, undefined, ECMA array, strict array, typed object
    "00 00 00 00 00 09"
    " 00 01 61 00 01 62 FF FF FF FF 00 3F F8 00 00 00 00 00 00"
    " 00 00 00 00 FF FF FF FF 01 01"
    " 00 00 00 00 FF FF FF FF 01 00"
    " 00 00 00 00 FF FF FF FF 02 00 03 C3 A9 78"
    " 00 00 00 00 FF FF FF FF 03 00 01 78 05 00 00 02 00 01 79 00 00 09"
    " 00 00 00 00 FF FF FF FF 06"
    " 00 00 00 00 FF FF FF FF 08 00 00 00 01 00 01 30 01 01 00 00 09"
    " 00 00 00 00 FF FF FF FF 0A 00 00 00 02 05 0A 00 00 00 00"
    " 00 00 00 00 FF FF FF FF 10 00 01 43 00 01 61 00 40 00 00 00 00 00 00 00 00 00 09",
    // version 3: AMF3 scalars, strings and byte arrays, containers, the
    // references, and AMF0 values beside them
    "00 03 00 00 00 07"
    " 00 00 00 00 FF FF FF FF 11 09 11 01 01 02 03 04 FF FF FF FF 04 BF FF FF FF"
    "   05 3F F8 00 00 00 00 00 00 06 01 06 05 C3 A9"
    " 00 00 00 00 FF FF FF FF 11 0A 0B 01 03 6F 0A 0B 01 03 78 03 01 03 62 0C 05 01 02 01"
    " 00 00 00 00 FF FF FF FF 11 09 0D 01 06 03 61 06 00 0A 0B 01 01 0A 02 0C 03 0F 0C 04"
    " 00 00 00 00 FF FF FF FF 11 09 03 03 6B 04 05 01 04 07"
    " 00 00 00 00 FF FF FF FF 11 09 01 01"
    " 00 00 00 00 FF FF FF FF 03 00 01 6E 0A 00 00 00 01 11 04 05 00 00 09"
    " 00 00 00 00 FF FF FF FF 00 C1 B0 00 00 00 00 00 00",
};

TEST_F(AMFRoundTripTest, ReadWrittenAndReadAgainSaysTheSame) {
  for (const char* hex : kPackets) {
    std::string first = Decode(Bytes(hex));
    ASSERT_FALSE(first.empty()) << hex;
    EXPECT_EQ(first, Decode(Encode(first))) << hex;
  }
}

// The first generation reads dates as numbers and its own booleans, and
// its writer takes the AMF3 encoding whatever the version: the version-3
// packet reads back the same through it. (Its writer writes no headers, and
// an ECMA array whose count equals its named members reads back as an array
// of that length with no dense entries, which does not write.)
TEST_F(AMFRoundTripTest, FirstGenerationReadWrittenAndReadAgain) {
  const std::string first = Decode1(Bytes(kPackets[1]));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, Decode1(Encode1(first)));
  const std::string amf0 = Bytes(
      "00 03 00 00 00 04"
      " 00 00 00 00 FF FF FF FF 0B 40 00 00 00 00 00 00 00 00 00"
      " 00 00 00 00 FF FF FF FF 01 02"
      " 00 00 00 00 FF FF FF FF 08 00 00 00 00 00 01 61 02 00 01 78 00 00 09"
      " 00 00 00 00 FF FF FF FF 10 00 01 43 00 01 61 05 00 00 09");
  const std::string read = Decode1(amf0);
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read, Decode1(Encode1(read)));
}

// An empty AMF3 byte array is a byte array, not the empty array, when it is
// read and written back by either generation.
TEST_F(AMFRoundTripTest, AnEmptyByteArrayStaysOne) {
  const std::string packet = Bytes("00 03 00 00 00 01 00 01 74 00 01 72 FF FF FF FF 11 0C 01");
  const nsDependentCSubstring input(packet.data(), packet.size());
  nsCOMPtr<nsIAMFParser2> parser = do_CreateInstance(NS_AMFPARSER2_CONTRACTID);
  nsCOMPtr<nsIAMFSerializer2> writer = do_CreateInstance(NS_AMFSERIALIZER2_CONTRACTID);
  nsCOMPtr<nsIAMFObject2> read;
  ASSERT_EQ(NS_OK, parser->ParseFromString(input, getter_AddRefs(read)));
  nsCString written;
  ASSERT_EQ(NS_OK, writer->SerializeToString(read, written));
  EXPECT_EQ(packet, std::string(written.get(), written.Length()));

  nsCOMPtr<nsIAMFParser> parser1 = do_CreateInstance(NS_AMFPARSER_CONTRACTID);
  nsCOMPtr<nsIAMFSerializer> writer1 = do_CreateInstance(NS_AMFSERIALIZER_CONTRACTID);
  nsCOMPtr<nsIAMFObject> read1;
  ASSERT_EQ(NS_OK, parser1->ParseFromString(input, getter_AddRefs(read1)));
  ASSERT_EQ(NS_OK, writer1->SerializeToString(read1, nsIAMFSerializer::ENCODING_AMF3, written));
  EXPECT_EQ(packet, std::string(written.get(), written.Length()));
}

TEST_F(AMFRoundTripTest, JsonFormIsTyped) {
  const std::string json =
      R"({"bodies":[{"response":"r","target":"t","value":{"a":[1.5,{"$int":-1},"é",null,true,)"
      R"({"$bytes":"0aff"},{"$cstring":"x"},{"$double":"NaN"},[]],"b":{}}}],)"
      R"("headers":[],"version":3})";
  std::string bytes = Encode(json);
  // The 8-bit string comes back as a string, like any text that was written.
  std::string expected = json;
  expected.replace(expected.find(R"({"$cstring":"x"})"), 16, R"("x")");
  EXPECT_EQ(expected, Decode(bytes));

  nsCOMPtr<nsIAMFObject2> packet;
  for (const char* bad : {"[", "{}", R"({"version":3,"bodies":[{"value":{"$int":"1"}}]})",
                          R"({"version":3,"bodies":[{"target":"t","response":"r",)"
                          R"("value":{"$bytes":"0"}}]})"})
    EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, JsonToPacket(bad, packet)) << bad;
}

}  // namespace
