// The big-endian reader: numbers, strings and byte runs, whole or one byte
// per read, and what a short or lying input costs.
#include <prmem.h>

#include <cstring>

#include "AMFTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFInputStream.h"
#include "nsString.h"

namespace {

// Each test runs once per Delivery, so every expectation has to hold regardless of how few bytes
// the source yields per read.
class AMFInputStreamTest : public ComponentModelTest,
                           public ::testing::WithParamInterface<Delivery> {
 protected:
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; the result is
  // null if creation fails.
  nsCOMPtr<nsIAMFInputStream> Open(const std::string& bytes) {
    nsresult rv = NS_OK;
    nsCOMPtr<nsIAMFInputStream> stream = do_CreateInstance(NS_AMFINPUTSTREAM_CONTRACTID, &rv);
    EXPECT_EQ(NS_OK, rv);
    if (stream) {
      EXPECT_EQ(NS_OK, stream->Init(MakeSource(bytes, GetParam())));
    }
    return stream;
  }
};

TEST_P(AMFInputStreamTest, NumbersAreBigEndian) {
  // 23 bytes, exactly the five fields: 7F, 0x0102, 0x0000012C = 300, 1.0, and C0 04 ... = -1.25 *
  // 2 = -2.5.
  auto stream = Open(Bytes("7F 01 02 00 00 01 2C 3F F0 00 00 00 00 00 00 C0 04 00 00 00 00 00 00"));
  uint8_t byte = 0;
  uint16_t int16 = 0;
  uint32_t int32 = 0;
  double one = 0, negative = 0;
  // Each read starts where the previous one ended, so after a failure the later values would mean
  // nothing.
  ASSERT_EQ(NS_OK, stream->ReadByte(&byte));
  ASSERT_EQ(NS_OK, stream->ReadInt16(&int16));
  ASSERT_EQ(NS_OK, stream->ReadInt32(&int32));
  ASSERT_EQ(NS_OK, stream->ReadDouble(&one));
  ASSERT_EQ(NS_OK, stream->ReadDouble(&negative));
  EXPECT_EQ(0x7F, byte);
  EXPECT_EQ(0x0102, int16);
  EXPECT_EQ(300u, int32);
  EXPECT_EQ(1.0, one);
  EXPECT_EQ(-2.5, negative);
  EXPECT_EQ(NS_ERROR_FAILURE, stream->ReadByte(&byte));  // the data has ended
}

TEST_P(AMFInputStreamTest, ShortFieldsFailAndLeaveTheValue) {
  struct Case {
    const char* bytes;
    // The cases stop at the empty input or within a field, down to a double with seven of its
    // eight bytes.
    int field;  // 0 int16, 1 int32, 2 double
  } cases[] = {{"", 0}, {"01", 0}, {"00 00 01", 1}, {"3F F0 00 00 00 00 00", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto stream = Open(Bytes(c.bytes));
    uint16_t int16 = 7;
    uint32_t int32 = 7;
    double real = 7;
    nsresult rv = c.field == 0   ? stream->ReadInt16(&int16)
                  : c.field == 1 ? stream->ReadInt32(&int32)
                                 : stream->ReadDouble(&real);
    EXPECT_EQ(NS_ERROR_FAILURE, rv);
    // The 7 must survive: a reader that stored bytes as they came in would show part of the field,
    // such as the 01 of the second case.
    EXPECT_EQ(7, int16);
    EXPECT_EQ(7u, int32);
    EXPECT_EQ(7.0, real);
  }
}

TEST_P(AMFInputStreamTest, Strings) {
  struct Case {
    const char* bytes;
    // Selects the length prefix: four bytes for ReadLongUTF, two for ReadUTF.
    bool isLong;
    nsresult expected;
    // Null where the read fails; the content is then not compared, only its size.
    const char* text;
  } cases[] = {
      {"00 00", false, NS_OK, ""},
      {"00 03 61 62 63", false, NS_OK, "abc"},
      {"00 05 61 62", false, NS_ERROR_FAILURE, nullptr},
      {"00", false, NS_ERROR_FAILURE, nullptr},
      {"00 00 00 02 68 69", true, NS_OK, "hi"},
      {"00 00 00 00", true, NS_OK, ""},
      // A length the input cannot hold fails at the end of the data, long
      // before the string could be sized to it.
      {"FF FF FF FF 61", true, NS_ERROR_FAILURE, nullptr},
      {"00 01 00 00 61", true, NS_ERROR_FAILURE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto stream = Open(Bytes(c.bytes));
    nsCString text;
    nsresult rv = c.isLong ? stream->ReadLongUTF(text) : stream->ReadUTF(text);
    EXPECT_EQ(c.expected, rv);
    if (c.text) {
      EXPECT_STREQ(c.text, text.get());
    }
    // Holds for failed reads too: a claim of FF FF FF FF, almost 4 GiB, may not leave more than
    // 65536 bytes in the string.
    EXPECT_LE(text.Length(), 64u * 1024);
  }
}

TEST_P(AMFInputStreamTest, LongStringsCrossManyReadSteps) {
  std::string body(200000, 'x');
  // Marked ends show a lost, repeated or shifted piece that a run of equal letters could hide.
  body[0] = 'a';
  body.back() = 'z';
  // The prefix is 3 * 65536 + 13 * 256 + 64 = 200000, the length of the body.
  std::string bytes = Bytes("00 03 0D 40") + body;
  auto stream = Open(bytes);
  nsCString text;
  ASSERT_EQ(NS_OK, stream->ReadLongUTF(text));
  EXPECT_EQ(body, std::string(text.get(), text.Length()));
}

TEST_P(AMFInputStreamTest, ByteRuns) {
  auto stream = Open(Bytes("01 02 03 04 05"));
  EXPECT_EQ(NS_OK, stream->ReadBytes(0, nullptr));  // nothing touched
  // Starts as a non-null dummy, so the check below proves that a read of zero bytes sets the
  // pointer to null.
  uint8_t* none = reinterpret_cast<uint8_t*>(1);
  EXPECT_EQ(NS_OK, stream->ReadAllocatedBytes(0, &none));
  EXPECT_EQ(nullptr, none);
  uint8_t two[2] = {};
  ASSERT_EQ(NS_OK, stream->ReadBytes(2, two));
  EXPECT_EQ(0, memcmp(two, "\x01\x02", 2));
  uint8_t* three = nullptr;
  // Continues at the third byte, which also shows that the two empty reads consumed nothing. The
  // buffer belongs to the caller and is released with PR_Free.
  ASSERT_EQ(NS_OK, stream->ReadAllocatedBytes(3, &three));
  EXPECT_EQ(0, memcmp(three, "\x03\x04\x05", 3));
  PR_Free(three);
  uint8_t* more = nullptr;
  // The input is used up by now, so a request for 268435455 bytes has to fail.
  EXPECT_EQ(NS_ERROR_FAILURE, stream->ReadAllocatedBytes(0xFFFFFFF, &more));
  PR_Free(more);  // the caller's, also after a failed read
}

TEST_P(AMFInputStreamTest, SecondInitIsRefusedAndTheFirstSourceStays) {
  auto stream = Open(Bytes("2A"));
  EXPECT_EQ(NS_ERROR_FAILURE, stream->Init(MakeSource(Bytes("00"), GetParam())));
  uint8_t byte = 0;
  // Reading 2A and not 00 shows that the refused Init did not replace the source.
  ASSERT_EQ(NS_OK, stream->ReadByte(&byte));
  EXPECT_EQ(0x2A, byte);
}

// OneByteReads makes every field longer than a byte arrive in pieces, so a reader that takes a
// short read for the end of the data fails here.
INSTANTIATE_TEST_SUITE_P(Deliveries, AMFInputStreamTest,
                         ::testing::Values(Delivery::Buffered, Delivery::OneByteReads));

}  // namespace
