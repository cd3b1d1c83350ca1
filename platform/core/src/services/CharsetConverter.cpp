// "@mozilla.org/intl/scriptableunicodeconverter": the few charsets the
// system exchanges text in. One object may be shared by many threads (the
// password hashing service converts on every request thread), so the charset
// is the only state and it is read under a lock.
#include <mutex>
#include <string>

#include "mozilla/RefPtr.h"
#include "nsError.h"
#include "nsIScriptableUnicodeConverter.h"
#include "nsISupportsImpl.h"
#include "nsMemory.h"
#include "nsString.h"
#include "nsUTF8Utils.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace {

constexpr nsCID kCharsetConverterCID = NS_SCRIPTABLEUNICODECONVERTER_CID;

enum class Charset { None, Utf8, Latin1, Ascii };

// The alias must be in lower case, since LookUp lowers the caller's name before comparing. The
// canonical spelling is what GetCharset reports back.
struct CharsetName {
  const char* alias;
  Charset charset;
  const char* canonical;
};

constexpr CharsetName kCharsets[] = {
    {"utf-8", Charset::Utf8, "UTF-8"},
    {"utf8", Charset::Utf8, "UTF-8"},
    {"iso-8859-1", Charset::Latin1, "ISO-8859-1"},
    {"iso8859-1", Charset::Latin1, "ISO-8859-1"},
    {"latin1", Charset::Latin1, "ISO-8859-1"},
    {"l1", Charset::Latin1, "ISO-8859-1"},
    {"us-ascii", Charset::Ascii, "us-ascii"},
    {"ascii", Charset::Ascii, "us-ascii"},
};

// Blanks and tabs around the name are dropped and case is ignored, so " Latin1 " becomes "latin1"
// and finds ISO-8859-1. The result points into the static table and stays valid; null means an
// unknown charset.
const CharsetName* LookUp(const char* name) {
  nsAutoCString lower(name);
  lower.Trim(" \t");
  lower.ToLowerCase();
  for (const auto& entry : kCharsets)
    if (lower.Equals(entry.alias)) return &entry;
  return nullptr;
}

// Code points from UTF-16, a lone surrogate counting as one unknown character.
template <class F>
void ForEachCodePoint(const nsAString& text, F&& emit) {
  const char16_t* p = text.BeginReading();
  const char16_t* end = text.EndReading();
  while (p < end) {
    char16_t unit = *p++;
    // The bound is tested before *p is read, so a high surrogate that ends the text falls through
    // to the next branch.
    if (UTF8Utils::IsHighSurrogate(unit) && p < end && UTF8Utils::IsLowSurrogate(*p)) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The low half is consumed
      // here; the test above only looked at it.
      emit(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00));
    } else if (UTF8Utils::IsHighSurrogate(unit) || UTF8Utils::IsLowSurrogate(unit)) {
      emit(char32_t(0xFFFD));
    } else {
      emit(char32_t(unit));
    }
  }
}

class CharsetConverter final : public nsIScriptableUnicodeConverter {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISCRIPTABLEUNICODECONVERTER

 private:
  ~CharsetConverter() = default;
  // Hands out a copy, so a conversion keeps one charset to its end even if SetCharset runs
  // meanwhile, and the lock is not held while text is converted.
  Charset Current() {
    std::lock_guard<std::mutex> guard(mLock);
    return mCharset;
  }

  std::mutex mLock;
  Charset mCharset = Charset::None;
  // Points at a literal from kCharsets, so nothing has to be freed. It changes together with
  // mCharset under mLock.
  const char* mName = "";
};

NS_IMPL_ISUPPORTS(CharsetConverter, nsIScriptableUnicodeConverter)

NS_IMETHODIMP CharsetConverter::ConvertFromUnicode(const nsAString& aSrc, nsACString& aResult) {
  const Charset charset = Current();
  if (charset == Charset::None) return NS_ERROR_UCONV_NOCONV;
  if (charset == Charset::Utf8) {
    CopyUTF16toUTF8(aSrc, aResult);
    return NS_OK;
  }
  // A character above the limit becomes '?': U+00E9 is byte 0xE9 in Latin-1 but '?' in ASCII. A
  // surrogate pair arrives as one code point and gives a single '?'.
  const char32_t limit = charset == Charset::Latin1 ? 0xFF : 0x7F;
  std::string out;
  out.reserve(aSrc.Length());
  ForEachCodePoint(aSrc, [&](char32_t c) { out.push_back(c <= limit ? char(c) : '?'); });
  aResult.Assign(out.data(), out.size());
  return NS_OK;
}

// A conversion handles its whole input at once and holds nothing back, so there is no tail to
// deliver.
NS_IMETHODIMP CharsetConverter::Finish(nsACString& aResult) {
  aResult.Truncate();
  return NS_OK;
}

NS_IMETHODIMP CharsetConverter::ConvertToUnicode(const nsACString& aSrc, nsAString& aResult) {
  const Charset charset = Current();
  if (charset == Charset::None) return NS_ERROR_UCONV_NOCONV;
  std::u16string out;
  out.reserve(aSrc.Length());
  const char* p = aSrc.BeginReading();
  const char* end = aSrc.EndReading();
  if (charset == Charset::Utf8) {
    UTF8Utils::AppendUTF8toUTF16(p, size_t(end - p), out);
  } else {
    for (; p < end; ++p) {
      // Goes through unsigned char because a signed 0xE9 would widen to U+FFE9 instead of U+00E9.
      unsigned char byte = static_cast<unsigned char>(*p);
      out.push_back(charset == Charset::Ascii && byte > 0x7F ? char16_t(0xFFFD) : char16_t(byte));
    }
  }
  aResult.Assign(out.data(), out.size());
  return NS_OK;
}

NS_IMETHODIMP CharsetConverter::GetCharset(char** aCharset) {
  if (!aCharset) return NS_ERROR_NULL_POINTER;
  // Before a successful SetCharset the caller receives an empty string, not an error.
  std::lock_guard<std::mutex> guard(mLock);
  *aCharset = NS_strdup(mName);
  return *aCharset ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP CharsetConverter::SetCharset(const char* aCharset) {
  if (!aCharset) return NS_ERROR_UCONV_NOCONV;
  const CharsetName* entry = LookUp(aCharset);
  // An unknown name leaves the earlier charset in force.
  if (!entry) return NS_ERROR_UCONV_NOCONV;
  std::lock_guard<std::mutex> guard(mLock);
  mCharset = entry->charset;
  mName = entry->canonical;
  return NS_OK;
}

}  // namespace

VEMTO_BUILTIN_CLASS(kCharsetConverterCID, NS_SCRIPTABLEUNICODECONVERTER_CONTRACTID,
                    vemto::MakeEachTime<CharsetConverter>);
