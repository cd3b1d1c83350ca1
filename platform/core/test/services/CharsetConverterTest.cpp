/*
 * Checks the scriptable Unicode converter in both directions, its charset selection, and its use
 * from several threads. NewConverter creates the instance and sets a charset unless given null, so
 * a test can also start with none chosen. A charset has to be accepted before any conversion
 * works.
 */
#include <string>
#include <thread>
#include <vector>

#include "HostServicesFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsIScriptableUnicodeConverter.h"
#include "nsMemory.h"
#include "nsString.h"

namespace {

using CharsetConverterTest = HostServicesTest;

nsCOMPtr<nsIScriptableUnicodeConverter> NewConverter(const char* charset) {
  nsCOMPtr<nsIScriptableUnicodeConverter> converter =
      do_CreateInstance("@mozilla.org/intl/scriptableunicodeconverter");
  EXPECT_TRUE(converter);
  if (converter && charset) {
    EXPECT_EQ(NS_OK, converter->SetCharset(charset));
  }
  return converter;
}

TEST_F(CharsetConverterTest, ConvertsBothWays) {
  // The last character lies outside the BMP, so it is a surrogate pair in UTF-16, yet it must
  // become a single "?" in the two narrow charsets.
  const nsString text(u"caf\u00e9 \u20ac \U0001F600!");
  const struct {
    const char* charset;
    std::string bytes;     // text converted from Unicode
    const char16_t* back;  // those bytes converted back
  } cases[] = {
      {"us-ascii", "caf? ? ?!", u"caf? ? ?!"},
      {"ISO-8859-1", "caf\xe9 ? ?!", u"caf\u00e9 ? ?!"},
      {"utf-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80!", u"caf\u00e9 \u20ac \U0001F600!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    auto converter = NewConverter(c.charset);
    nsAutoCString bytes;
    ASSERT_EQ(NS_OK, converter->ConvertFromUnicode(text, bytes));
    // The explicit length makes the comparison cover every byte produced.
    EXPECT_EQ(c.bytes, std::string(bytes.BeginReading(), bytes.Length()));
    nsAutoString back;
    ASSERT_EQ(NS_OK, converter->ConvertToUnicode(bytes, back));
    EXPECT_TRUE(back.Equals(c.back));
  }
  // Bytes a charset cannot hold come back as U+FFFD.
  nsAutoString decoded;
  ASSERT_EQ(NS_OK, NewConverter("us-ascii")->ConvertToUnicode("a\xff"_ns, decoded));
  EXPECT_TRUE(decoded.Equals(u"a\uFFFD"));
  // 0xC3 opens a two-byte UTF-8 sequence, and the input ends before its second byte.
  ASSERT_EQ(NS_OK, NewConverter("utf-8")->ConvertToUnicode("a\xc3"_ns, decoded));
  EXPECT_TRUE(decoded.Equals(u"a\uFFFD"));
}

TEST_F(CharsetConverterTest, CharsetRules) {
  auto converter = NewConverter(nullptr);
  nsAutoCString bytes;
  EXPECT_EQ(NS_ERROR_UCONV_NOCONV, converter->ConvertFromUnicode(u"x"_ns, bytes));
  EXPECT_EQ(NS_ERROR_UCONV_NOCONV, converter->SetCharset("x-klingon"));
  ASSERT_EQ(NS_OK, converter->SetCharset("UTF8"));
  // A real charset name can be refused too, with the same error as an invented one.
  EXPECT_EQ(NS_ERROR_UCONV_NOCONV, converter->SetCharset("shift_jis"));
  char* name = nullptr;
  ASSERT_EQ(NS_OK, converter->GetCharset(&name));
  EXPECT_STREQ("UTF-8", name) << "a refused charset keeps the previous one";
  // GetCharset hands the buffer over to the caller, who frees it.
  NS_Free(name);
}

TEST_F(CharsetConverterTest, OneConverterServesManyThreads) {
  auto converter = NewConverter("us-ascii");
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  // Each thread counts in its own slot of a vector that is not resized, so no lock is needed; i is
  // captured by value because the loop goes on changing it.
  for (size_t i = 0; i < wrong.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 200; ++round) {
        nsAutoCString bytes;
        converter->ConvertFromUnicode(u"user\u00e9"_ns, bytes);
        if (!bytes.EqualsLiteral("user?")) ++wrong[i];
      }
    });
  for (auto& thread : threads) thread.join();
  for (int count : wrong) EXPECT_EQ(0, count);
}

}  // namespace
