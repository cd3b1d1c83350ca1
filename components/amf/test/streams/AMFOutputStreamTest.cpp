// The big-endian writer, written into a string through the string output
// stream as the packet writers do.
#include <string>

#include "AMFTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFOutputStream.h"
#include "nsString.h"
#include "streams/nsStringOutputStream.h"

namespace {

class AMFOutputStreamTest : public ComponentModelTest {
 protected:
  // The base SetUp has to run first, because do_CreateInstance finds the contract ID only once the
  // module is registered.
  void SetUp() override {
    ComponentModelTest::SetUp();
    mSink = new nsStringOutputStream(mText);
    nsresult rv = NS_OK;
    mStream = do_CreateInstance(NS_AMFOUTPUTSTREAM_CONTRACTID, &rv);
    ASSERT_EQ(NS_OK, rv);
    ASSERT_EQ(NS_OK, mStream->Init(mSink));
  }
  void TearDown() override {
    // The writer goes before the sink it was given, and both go before the component model is shut
    // down.
    mStream = nullptr;
    mSink = nullptr;
    ComponentModelTest::TearDown();
  }
  std::string Written() {
    // Before Finish() the string's length is a multiple of 4096, not the number of bytes written,
    // so comparing mText without it would also compare the padding.
    mSink->Finish();
    return std::string(mText.get(), mText.Length());
  }

  // Declared before mSink, which writes into it, so that it is destroyed after the sink.
  nsCString mText;
  RefPtr<nsStringOutputStream> mSink;
  nsCOMPtr<nsIAMFOutputStream> mStream;
};

// Seven bits go into each byte, high bits first, with the top bit set while more follow; a fourth
// byte carries eight bits, 7+7+7+8 = 29. So 0x80 is 81 00, and 0x200000 needs four bytes: 80 C0 80
// 00.
TEST_F(AMFOutputStreamTest, U29Forms) {
  struct Case {
    uint32_t value;
    const char* bytes;
  } cases[] = {
      {0, "00"},
      {0x7F, "7F"},
      {0x80, "81 00"},
      {0x3FFF, "FF 7F"},
      {0x4000, "81 80 00"},
      {0x1FFFFF, "FF FF 7F"},
      {0x200000, "80 C0 80 00"},
      {0x1FFFFFFF, "FF FF FF FF"},
  };
  std::string expected;
  for (const Case& c : cases) {
    ASSERT_EQ(NS_OK, mStream->WriteU29(c.value)) << c.value;
    expected += Bytes(c.bytes);
  }
  // 0x20000000 is 2^29, one past the largest value; the comparison below would show any byte it
  // had left behind.
  EXPECT_EQ(NS_ERROR_FAILURE, mStream->WriteU29(0x20000000));  // writes nothing
  EXPECT_EQ(expected, Written());
}

TEST_F(AMFOutputStreamTest, NumbersAndBytes) {
  ASSERT_EQ(NS_OK, mStream->WriteByte(0x11));
  ASSERT_EQ(NS_OK, mStream->WriteInt16(0x0203));
  ASSERT_EQ(NS_OK, mStream->WriteInt32(0x04050607));
  ASSERT_EQ(NS_OK, mStream->WriteDouble(-2.5));
  ASSERT_EQ(NS_OK, mStream->WriteBytes(2, reinterpret_cast<const uint8_t*>("ab")));
  ASSERT_EQ(NS_OK, mStream->WriteBytes(0, nullptr));
  // -2.5 is -1.25 * 2, which gives C0 04 and six zero bytes. The zero-length write adds nothing.
  EXPECT_EQ(Bytes("11 02 03 04 05 06 07 C0 04 00 00 00 00 00 00 61 62"), Written());
}

TEST_F(AMFOutputStreamTest, StringsCarryTheirLength) {
  nsCString longest;
  longest.SetLength(65535);
  memset(longest.BeginWriting(), 'x', 65535);
  nsCString tooLong(longest);
  tooLong.Append('x');
  ASSERT_EQ(NS_OK, mStream->WriteUTF("hi"_ns));
  ASSERT_EQ(NS_OK, mStream->WriteLongUTF("abc"_ns));
  EXPECT_EQ(NS_ERROR_FAILURE, mStream->WriteUTF(tooLong));  // writes nothing
  ASSERT_EQ(NS_OK, mStream->WriteUTF(longest));
  // WriteUTF puts a 16-bit length before the text and WriteLongUTF a 32-bit one, so 65535 bytes
  // (FF FF) is the most WriteUTF can take.
  EXPECT_EQ(Bytes("00 02 68 69 00 00 00 03 61 62 63 FF FF") + std::string(65535, 'x'), Written());
}

TEST_F(AMFOutputStreamTest, SecondInitIsRefused) {
  nsCString other;
  RefPtr<nsStringOutputStream> otherSink = new nsStringOutputStream(other);
  EXPECT_EQ(NS_ERROR_FAILURE, mStream->Init(otherSink));
  ASSERT_EQ(NS_OK, mStream->WriteByte(1));
  // The refused Init leaves the first sink in place: the byte arrives there and the other string
  // stays empty.
  EXPECT_EQ(Bytes("01"), Written());
  EXPECT_TRUE(other.IsEmpty());
}

}  // namespace
