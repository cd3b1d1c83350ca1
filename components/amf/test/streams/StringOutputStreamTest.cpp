// The string output stream: growth in 4096-byte steps, the trim at the end,
// and the sizes a string cannot take.
#include <limits>
#include <string>

#include "AMFTestSupport.h"
#include "nsString.h"
#include "streams/nsStringOutputStream.h"

namespace {

TEST(StringOutputStreamTest, GrowsInStepsAndFinishTrims) {
  nsCString text("old contents"_ns);
  RefPtr<nsStringOutputStream> stream = new nsStringOutputStream(text);
  uint32_t written = 7;
  ASSERT_EQ(NS_OK, stream->Write("a", 0, &written));
  EXPECT_EQ(0u, written);
  ASSERT_EQ(NS_OK, stream->Write("a", 1, &written));
  EXPECT_EQ(1u, written);
  EXPECT_EQ(4096u, text.Length());
  ASSERT_TRUE(stream->Finish());
  EXPECT_STREQ("a", text.get());

  nsCString page;
  RefPtr<nsStringOutputStream> pages = new nsStringOutputStream(page);
  std::string block(4096, 'p');
  ASSERT_EQ(NS_OK, pages->Write(block.data(), 4096, &written));
  EXPECT_EQ(4096u, page.Length());
  ASSERT_EQ(NS_OK, pages->Write("q", 1, &written));
  EXPECT_EQ(8192u, page.Length());
  ASSERT_TRUE(pages->Finish());
  EXPECT_EQ(block + "q", std::string(page.get(), page.Length()));
}

TEST(StringOutputStreamTest, SizeBeyondAStringIsRefusedAndNothingCopied) {
  // 4097 bytes written, then a count that wraps a 32-bit sum to a small
  // size: the string would be sized smaller than the copy.
  nsCString text;
  RefPtr<nsStringOutputStream> stream = new nsStringOutputStream(text);
  std::string head(4097, 'h');
  uint32_t written = 0;
  ASSERT_EQ(NS_OK, stream->Write(head.data(), uint32_t(head.size()), &written));
  uint32_t wrapping = std::numeric_limits<uint32_t>::max() - 4096;
  EXPECT_EQ(NS_ERROR_UNEXPECTED, stream->Write(head.data(), wrapping, &written));
  EXPECT_EQ(0u, written);
  ASSERT_TRUE(stream->Finish());
  EXPECT_EQ(head, std::string(text.get(), text.Length()));
}

TEST(StringOutputStreamTest, OtherOperations) {
  nsCString text;
  RefPtr<nsStringOutputStream> stream = new nsStringOutputStream(text);
  bool nonBlocking = true;
  EXPECT_EQ(NS_OK, stream->Close());
  EXPECT_EQ(NS_OK, stream->Flush());
  EXPECT_EQ(NS_OK, stream->IsNonBlocking(&nonBlocking));
  EXPECT_FALSE(nonBlocking);
  uint32_t written = 0;
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, stream->WriteFrom(nullptr, 1, &written));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, stream->WriteSegments(nullptr, nullptr, 1, &written));
}

}  // namespace
