// The first-generation reader: its own readings of AMF0 and AMF3, the AMF3
// references it shares with the second generation, and what cut, lying and
// deeply nested input costs.
#include <string>

#include "AMFTestSupport.h"
#include "AnyText.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFAny.h"
#include "nsIAMFArray.h"
#include "nsIAMFObject.h"
#include "nsIAMFParser.h"
#include "nsString.h"

namespace {

// Wraps one encoded value in the smallest packet: version 3, no headers, one body with empty
// target and response texts, and a four-byte length of 0. That length stays 0 however long the
// value is, so the cases that succeed also show that the reader doesn't use it as a limit.
std::string BodyPacket(const std::string& value) {
  return Bytes("00 03 00 00 00 01 00 00 00 00 00 00 00 00") + value;
}

class AMFParserTest : public OneObjectTest<nsIAMFParser> {
 protected:
  AMFParserTest() : OneObjectTest(NS_AMFPARSER_CONTRACTID) {}

  // On success the caller's pointer ends up with exactly one reference: the assignment adds one
  // and Release drops the one the parser handed over. Leaving out the Release would leak each
  // parsed packet.
  nsresult Parse(const std::string& bytes, nsCOMPtr<nsIAMFObject>& packet, bool oneByteReads) {
    // Starts as the caller's current pointer, not null, so that the check on failure can tell
    // whether the parser wrote to it.
    nsIAMFObject* out = packet.get();
    nsresult rv =
        oneByteReads
            ? mParser->ParseFromStream(MakeSource(bytes, Delivery::OneByteReads), &out)
            : mParser->ParseFromString(nsDependentCSubstring(bytes.data(), bytes.size()), &out);
    if (NS_FAILED(rv)) {
      EXPECT_EQ(packet.get(), out) << "a failure leaves the result untouched";
      return rv;
    }
    packet = out;
    out->Release();
    return rv;
  }

  // The record of element aIndex of the body (or header) list.
  static nsCOMPtr<nsIAMFArray> Record(nsIAMFObject* packet, bool header, int32_t index) {
    // List elements are nsIAMFAny wrappers, so the record has to be unwrapped before it can be
    // queried as an array. An element that isn't there comes back as null, which EntryText reports
    // as "missing". The packet itself must have been parsed.
    nsCOMPtr<nsIAMFArray> list;
    header ? packet->GetHeaders(getter_AddRefs(list)) : packet->GetBodies(getter_AddRefs(list));
    nsCOMPtr<nsISupports> element;
    list->GetElementAt(index, getter_AddRefs(element));
    nsCOMPtr<nsIAMFAny> wrapper = do_QueryInterface(element);
    nsCOMPtr<nsISupports> record;
    if (wrapper) wrapper->GetInterface(getter_AddRefs(record));
    return do_QueryInterface(record);
  }

  static std::string EntryText(nsIAMFArray* record, const char* key) {
    nsCOMPtr<nsISupports> entry;
    if (!record || NS_FAILED(record->GetElement(nsDependentCString(key), getter_AddRefs(entry))))
      return "missing";
    nsCOMPtr<nsIAMFAny> value = do_QueryInterface(entry);
    return AnyText(value);
  }

  // Gives either the text of the only body's value or the error's text, so one string comparison
  // covers both outcomes.
  std::string Read(const std::string& value, bool oneByteReads = false) {
    nsCOMPtr<nsIAMFObject> packet;
    nsresult rv = Parse(BodyPacket(value), packet, oneByteReads);
    if (NS_FAILED(rv)) return ErrorText(rv);
    return EntryText(Record(packet, false, 0), "value");
  }

  nsCOMPtr<nsIAMFParser>& mParser = mObject;
};

const std::string kFailure = ErrorText(NS_ERROR_FAILURE);

// Some rows pin down choices that are easy to change by accident. Only byte 01 is true, so 02 and
// FF read as false. An empty key ends an AMF0 object only when 09 follows it, as "00 00 05" stores
// null under the empty name. A declared count of 5 with two entries stays 5. AMF3 integers are
// read without a sign, so FF FF FF FF gives 536870911. In an AMF3 length the lowest bit marks
// inline data: 05 is two elements, 04 a reference.
const ValueCase kValues[] = {
    // AMF0, read in the first generation's own way
    {"00 3F F0 00 00 00 00 00 00", "d1"},
    {"01 01", "true"},
    {"01 00", "false"},
    {"01 02", "false"},
    {"01 FF", "false"},
    {"02 00 01 61", "\"a\""},
    {"03 00 00 09", "{}"},
    {"03 00 01 61 09", "{}"},
    {"03 00 00 05 00 01 62 01 01 00 00 09", "{:null,b:true}"},
    {"05", "null"},
    {"06", "null"},
    {"08 00 00 00 05 00 01 61 05 00 01 62 05 00 00 09", "{a:null,b:null}#5"},
    {"0A 00 00 00 00", "{}"},
    {"0A 00 00 00 02 00 3F F0 00 00 00 00 00 00 02 00 01 78", "{0:d1,1:\"x\"}#2"},
    {"0B 40 00 00 00 00 00 00 00 FF FF", "d2"},
    {"0F 00 00 00 02 68 69", "\"hi\""},
    {"10 00 01 43 00 0D 5F 65 78 70 6C 69 63 69 74 54 79 70 65 05 00 01 61 05 00 00 09",
     "{_explicitType:\"C\",a:null}"},
    {"04", kFailure},
    {"07 00 01", kFailure},
    {"09", kFailure},
    {"0C 00 00 00 01 61", kFailure},
    {"0D", kFailure},
    {"12", kFailure},
    // AMF3
    {"11 01", "null"},
    {"11 02", "false"},
    {"11 03", "true"},
    {"11 04 FF FF FF FF", "i536870911"},
    {"11 04 7F", "i127"},
    {"11 05 3F F8 00 00 00 00 00 00", "d1.5"},
    {"11 06 01", "\"\""},
    {"11 06 05 68 69", "\"hi\""},
    {"11 0C 01", "u8[]"},
    {"11 0C 05 0A 0B", "u8[0a,0b]"},
    {"11 09 01 01", "{}"},
    {"11 09 05 01 04 01 04 02", "{0:i1,1:i2}#2"},
    {"11 09 03 03 61 04 05 01 04 07", "{0:i7,a:i5}#1"},
    {"11 09 03 03 30 04 05 01 04 07", "{0:i7}#1"},  // a dense entry replaces a named "0"
    {"11 0A 0B 01 01", "{}"},
    {"11 0A 0B 03 43 03 61 04 01 01", "{a:i1}"},
    {"11 0A 03 01", kFailure},
    {"11 0A 07 01", kFailure},
    {"11 0A 01", kFailure},
    {"11 00", kFailure},
    {"11 08", kFailure},
    {"11 11", kFailure},
    // References, within one header or body value: the headers 00 and 04
    // are references, not inline texts.
    {"11 06 00", kFailure},
    {"11 06 04", kFailure},
    {"11 09 05 01 06 03 61 06 00", "{0:\"a\",1:\"a\"}#2"},
    {"11 09 03 03 61 04 01 00 04 02 01 04 03", "{0:i3,a:i2}#1"},  // key "a" again
    {"11 09 05 01 0A 0B 01 03 78 04 01 01 0A 01 00 04 02 01", "{0:{x:i1},1:{x:i2}}#2"},
    {"11 09 05 01 0A 0B 01 01 0A 02", "{0:{},1:{}}#2"},
    {"11 09 03 01 0A 00", kFailure},  // the array still being read
    {"11 09 05 01 0C 03 0A 0C 02", "{0:u8[0a],1:u8[0a]}#2"},
};

// Both deliveries must produce the same text, so a multi-byte number or length has to survive
// being read in pieces.
TEST_F(AMFParserTest, EveryMarker) {
  for (bool oneByteReads : {false, true}) {
    for (const ValueCase& c : kValues) {
      EXPECT_EQ(c.expected, Read(Bytes(c.bytes), oneByteReads)) << c.bytes;
    }
  }
}

// The declared header lengths, 0 and 0x12345678, match neither value that follows them (one byte
// and two bytes), so both must be ignored. The must-understand byte obeys the same rule as a
// boolean value: 2 is false and 1 is true.
TEST_F(AMFParserTest, Envelope) {
  // Version 0xFFFF; a header whose must-understand byte is 2, another with
  // 1; a body; a trailing byte that is not read.
  const std::string bytes = Bytes(
      "FF FF 00 02 00 01 68 02 00 00 00 00 05 00 01 6B 01 12 34 56 78 01 01"
      " 00 01 00 01 74 00 01 72 00 00 00 00 02 00 01 76 07");
  nsCOMPtr<nsIAMFObject> packet;
  ASSERT_EQ(NS_OK, Parse(bytes, packet, false));
  uint16_t version = 0;
  packet->GetVersion(&version);
  EXPECT_EQ(0xFFFF, version);
  EXPECT_EQ("\"h\"", EntryText(Record(packet, true, 0), "key"));
  EXPECT_EQ("false", EntryText(Record(packet, true, 0), "required"));
  EXPECT_EQ("true", EntryText(Record(packet, true, 1), "required"));
  EXPECT_EQ("true", EntryText(Record(packet, true, 1), "value"));
  EXPECT_EQ("\"t\"", EntryText(Record(packet, false, 0), "target"));
  EXPECT_EQ("\"r\"", EntryText(Record(packet, false, 0), "response"));
  EXPECT_EQ("\"v\"", EntryText(Record(packet, false, 0), "value"));

  // The AMF3 tables start afresh for each body.
  const std::string twoBodies = Bytes(
      "00 03 00 00 00 02 00 00 00 00 00 00 00 00 11 06 03 61"
      " 00 00 00 00 00 00 00 00 11 06 00");
  // The second body's "06 00" refers to string 0, which only the first body defined, as "a"; a
  // table kept between bodies would let this succeed. The packet still holds the earlier result
  // here, so Parse also checks that a failure leaves a non-null pointer alone.
  EXPECT_EQ(NS_ERROR_FAILURE, Parse(twoBodies, packet, false));
}

// Each proper prefix of a good packet must fail, which also proves that the reader consumes a
// value to its last byte, such as the two bytes after a date's number.
TEST_F(AMFParserTest, CutLyingAndDeepInputFails) {
  for (const ValueCase& c : kValues) {
    if (c.expected.rfind("error", 0) == 0) continue;
    const std::string whole = BodyPacket(Bytes(c.bytes));
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      nsCOMPtr<nsIAMFObject> packet;
      EXPECT_EQ(NS_ERROR_FAILURE, Parse(whole.substr(0, cut), packet, false))
          << c.bytes << " cut at " << cut;
    }
  }
  // Each entry claims far more than it carries: "0A FF FF FF FF 05" announces 4294967295 elements
  // and holds one null. In the AMF3 entries the same four bytes are a 29-bit number whose lowest
  // bit is the inline mark, which leaves a length of 268435455.
  const char* lying[] = {
      "0A FF FF FF FF 05",          "0F FF FF FF FF 61",       "02 FF FF 61",
      "11 06 FF FF FF FF 61",       "11 0C FF FF FF FF 61",    "11 09 FF FF FF FF 01 01",
      "11 0A 0B 01 FF FF FF FF 61", "08 FF FF FF FF 00 01 61",
  };
  for (bool oneByteReads : {false, true}) {
    for (const char* bytes : lying) EXPECT_EQ(kFailure, Read(Bytes(bytes), oneByteReads)) << bytes;
  }
  // Writes the opening bytes levels - 1 times and then the innermost value, so the innermost value
  // counts as a level.
  auto nested = [](int levels, const char* open, const char* innermost) {
    std::string bytes;
    for (int i = 1; i < levels; ++i) bytes += Bytes(open);
    return bytes + Bytes(innermost);
  };
  // 63 one-element arrays around an empty one make 64 arrays, the deepest nesting that is
  // accepted; the next line adds one more and must fail.
  EXPECT_NE(kFailure, Read(Bytes("11") + nested(64, "09 03 01", "09 01 01")));
  EXPECT_EQ(kFailure, Read(Bytes("11") + nested(65, "09 03 01", "09 01 01")));
  EXPECT_EQ(kFailure, Read(Bytes("11") + nested(65, "0A 0B 01 03 61", "0A 0B 01 01")));
  // The innermost value is a null here, not an array, so 65 levels mean 64 arrays. The limit is
  // therefore the same as for AMF3, although the argument is one higher.
  EXPECT_NE(kFailure, Read(nested(65, "0A 00 00 00 01", "05")));
  EXPECT_EQ(kFailure, Read(nested(66, "0A 00 00 00 01", "05")));
  EXPECT_EQ(kFailure, Read(nested(66, "03 00 01 61", "05")));
}

}  // namespace
