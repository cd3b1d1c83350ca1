// The response object's own parts: the interim line, the number and reason
// writers, the header table and the body setters; the escaping of text in
// the XML the engine writes.
#include <gtest/gtest.h>

#include <string>

#include "ResponseTestSupport.h"
#include "response/ReasonPhrases.h"
#include "response/XmlText.h"

namespace {

// Markup characters become entities, while tab and line breaks become numeric references. Other
// control bytes are percent-encoded, as are the three bytes of U+FFFE and U+FFFF. The last row
// guards the near misses: U+FFFD differs from them only in its final byte, and a sequence cut
// short after two bytes must pass unchanged. The literal with \x01 is split because the b after it
// would otherwise be read as a further hex digit.
TEST(XmlTextTest, EscapesWhatXmlCannotHoldAsItIsAndKeepsTheRest) {
  const std::pair<const char*, const char*> rows[] = {
      {"", ""},
      {"plain name.txt", "plain name.txt"},
      {"&", "&amp;"},
      {"a<b>c\"d&e", "a&lt;b&gt;c&quot;d&amp;e"},
      {"<<", "&lt;&lt;"},
      {"caf\xc3\xa9 'x'", "caf\xc3\xa9 'x'"},
      // What XML cannot hold is percent-encoded; what an attribute would
      // turn into a space is a reference.
      {"a\x01"
       "b\x1f.txt",
       "a%01b%1F.txt"},
      {"\x7f\x0b\x0c", "\x7f%0B%0C"},
      {"t\tl\nr\r", "t&#9;l&#10;r&#13;"},
      {"x\xef\xbf\xbey\xef\xbf\xbf", "x%EF%BF%BEy%EF%BF%BF"},
      {"\xef\xbf\xbd \xef\xbc\xa1 \xef\xbf", "\xef\xbf\xbd \xef\xbc\xa1 \xef\xbf"},
  };
  for (const auto& [text, escaped] : rows) {
    // The text already in the string must survive, since the function appends and does not assign.
    nsCString out("prefix:"_ns);
    vemto::httpengine::AppendEscapedXml(out, nsDependentCString(text));
    EXPECT_EQ(std::string("prefix:") + escaped, out.get());
  }
}

// The second call succeeds but writes nothing; Reset makes the next call write the line again. The
// line reaches the sink without a SendResponse.
TEST_F(ResponseTest, ContinueOncePerRequest) {
  const std::string line = "HTTP/1.1 100 Continue\r\n\r\n";
  ASSERT_EQ(NS_OK, mResponse->Send100Continue());
  ASSERT_EQ(NS_OK, mResponse->Send100Continue());
  EXPECT_EQ(line, mSink->bytes);
  mResponse->Reset();
  ASSERT_EQ(NS_OK, mResponse->Send100Continue());
  EXPECT_EQ(line + line, mSink->bytes);
}

// The values sit at the edges of the digit count: ten digits for the largest 32-bit number, twenty
// for the largest 64-bit one, and zero, which must still give one digit.
TEST_F(ResponseTest, NumbersKeepEveryDigit) {
  struct {
    uint64_t value;
    bool wide, hex;
    const char* text;
  } cases[] = {{4294967295u, false, false, "4294967295"},
               {1000000000u, false, false, "1000000000"},
               {4294967295u, false, true, "ffffffff"},
               {UINT64_MAX, true, false, "18446744073709551615"},
               {0, true, true, "0"}};
  for (const auto& c : cases) {
    mSink->bytes.clear();
    // The argument's type picks the overload, so the cast is needed to reach the 32-bit writer.
    nsresult rv = c.wide ? mResponse->WriteToBuffer(c.value, c.hex)
                         : mResponse->WriteToBuffer(uint32_t(c.value), c.hex);
    ASSERT_EQ(NS_OK, rv);
    ASSERT_EQ(NS_OK, mResponse->SendResponse());  // flushes the buffer
    // The number was buffered before the head, so it must stand at the very start of the bytes;
    // the sink is cleared for each case to make that position meaningful.
    EXPECT_EQ(0u, mSink->bytes.find(c.text)) << c.text;
  }
}

TEST_F(ResponseTest, ReasonPhrasesComeFromOneTable) {
  int known = 0;
  for (uint16_t status = 100; status < 600; ++status) {
    if (!vemto::httpengine::ReasonPhrase(status).empty()) ++known;
  }
  // Adding or removing a phrase in the table changes this count, so the two must be changed
  // together.
  EXPECT_EQ(36, known);
  EXPECT_EQ("Requested Range Not Satisfiable", vemto::httpengine::ReasonPhrase(416));
  for (uint16_t status : {100, 101, 418}) {
    mResponse->SetStatus(status);
    EXPECT_EQ(NS_ERROR_FAILURE, mResponse->WriteStatusText()) << status;
  }
  // A status without a phrase fails the whole send, not just the writing of the status text.
  mResponse->SetStatus(418);
  EXPECT_EQ(NS_ERROR_FAILURE, mResponse->SendResponse());
}

TEST_F(ResponseTest, SetHeaderRefusesWhatWouldSplitTheHead) {
  // Set before the refused calls, four of which use the same name, to show later that a refusal
  // leaves the earlier value in place.
  ASSERT_EQ(NS_OK, mResponse->SetHeader("X"_ns, "kept"_ns));
  // Values with a NUL are built with an explicit length, as the text would otherwise end at the
  // NUL and the byte under test would be lost.
  const std::pair<nsCString, nsCString> refused[] = {
      {"X"_ns, "a\r\nb"_ns},          {"X"_ns, "a\nb"_ns}, {"X"_ns, "a\rb"_ns},
      {"X"_ns, nsCString("a\0b", 3)}, {"X:Y"_ns, "v"_ns},  {"X\r\nY"_ns, "v"_ns},
      {nsCString("X\0", 2), "v"_ns}};
  for (const auto& [name, value] : refused) {
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mResponse->SetHeader(name, value));
  }
  // Names are told apart by case: "content-type" keeps its own line with a, while the second
  // "Content-Type" replaces b with c.
  ASSERT_EQ(NS_OK, mResponse->SetHeader("content-type"_ns, "a"_ns));
  ASSERT_EQ(NS_OK, mResponse->SetHeader("Content-Type"_ns, "b"_ns));
  ASSERT_EQ(NS_OK, mResponse->SetHeader("Content-Type"_ns, "c"_ns));
  ASSERT_EQ(NS_OK, mResponse->SendResponse());
  const std::string& bytes = mSink->bytes;
  EXPECT_NE(std::string::npos, bytes.find("\r\nX:kept\r\n")) << bytes;
  EXPECT_NE(std::string::npos, bytes.find("\r\ncontent-type:a\r\n")) << bytes;
  EXPECT_NE(std::string::npos, bytes.find("\r\nContent-Type:c\r\n")) << bytes;
  EXPECT_EQ(std::string::npos, bytes.find("Content-Type:b")) << bytes;
}

TEST_F(ResponseTest, CopiedAndSharedBodies) {
  char data[] = "hello";
  // SetBodyStr takes a copy, so the change to the buffer afterwards does not show in the answer.
  ASSERT_EQ(NS_OK, mResponse->SetBodyStr(data, 5));
  data[0] = 'j';
  ASSERT_EQ(NS_OK, mResponse->SendResponse());
  EXPECT_TRUE(mSink->bytes.ends_with("\r\n\r\nhello")) << mSink->bytes;

  mSink->bytes.clear();
  data[0] = 'h';
  // The shared form reads the caller's buffer at sending time, hence "jello": the buffer must stay
  // alive and unchanged until SendResponse is done.
  ASSERT_EQ(NS_OK, mResponse->SetBodyStrShared(data, 5));
  data[0] = 'j';
  ASSERT_EQ(NS_OK, mResponse->SendResponse());
  EXPECT_TRUE(mSink->bytes.ends_with("\r\n\r\njello")) << mSink->bytes;
}

// The size is written in hex, 255 as ff. From the second header on, a line break comes first,
// which closes the data of the chunk before it.
TEST_F(ResponseTest, ChunkHeaders) {
  ASSERT_EQ(NS_OK, mResponse->WriteChunkHeader(255));
  ASSERT_EQ(NS_OK, mResponse->WriteChunkHeader(255));
  EXPECT_EQ("ff\r\n\r\nff\r\n", mSink->bytes);
}

// QueryInterface must not hand out the output stream, although the object answers for
// nsIHttpdResponse; a caller holding only the interface cannot get at the stream this way.
TEST_F(ResponseTest, OutputFaceOnlyThroughTheObject) {
  nsCOMPtr<nsIOutputStream> face;
  EXPECT_EQ(NS_NOINTERFACE,
            mResponse->QueryInterface(NS_GET_IID(nsIOutputStream), getter_AddRefs(face)));
  nsCOMPtr<nsIHttpdResponse> iface;
  EXPECT_EQ(NS_OK, mResponse->QueryInterface(NS_GET_IID(nsIHttpdResponse), getter_AddRefs(iface)));
}

}  // namespace
