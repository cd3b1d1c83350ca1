// Outside bytes as what the forwarding proxy reads: the first byte picks
// the client's "x-forward-to-url" (unescaped as the proxy does), its
// "x-forward-to-method" or "x-forward-to-cache-control", or the target's
// answer head, line by line as the transfer hands it in.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzEnvironment.h"
#include "nsEscape.h"
#include "nsString.h"
#include "proxy/ForwardHeaders.h"
#include "proxy/ProxyHeadLines.h"

namespace ht = vemto::httpengine;

namespace {

bool HasControl(std::string_view text) {
  for (const char c : text) {
    // Where plain char is signed, a byte such as 0xC3 would be -61 and pass as below 32; the cast
    // keeps it at 195.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return true;
  }
  return false;
}

void FuzzUrl(std::string_view text) {
  nsAutoCString url(text.data(), uint32_t(text.size()));
  // Unescaping comes before the check, so "%0A" is judged as the line feed it turns into, not as
  // three harmless characters.
  NS_UnescapeURL(url, esc_Forced);
  const std::string unescaped(url.BeginReading(), url.Length());
  if (ht::IsHttpUrl(unescaped))
    FuzzCheck(!HasControl(unescaped), "a URL sent on holds no control character");
}

void FuzzMethod(const std::string& text) {
  if (!ht::IsToken(text)) return;
  FuzzCheck(!text.empty() && !HasControl(text) && text.find(' ') == std::string::npos,
            "a method is one word");
}

void FuzzCacheControl(const std::string& text) {
  std::vector<std::string> headers;
  ht::AddCacheControl(text, &headers);
  // None is fine too: the loop below then has nothing to check.
  FuzzCheck(headers.size() <= 1, "at most one Cache-Control is added");
  for (const std::string& header : headers)
    FuzzCheck(header.starts_with("Cache-Control: ") && !HasControl(header),
              "the header is the proxy's own text");
}

void FuzzAnswerHead(std::string_view text) {
  const size_t whole = text.size();
  // One head collects from all lines and is not reset after an End, so later lines meet what
  // earlier ones left.
  ht::ProxyHead head;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    // The line keeps its line feed, and a last line without one is taken whole: "a\r\nb" gives
    // "a\r\n", then "b". Each line has at least one byte, so the loop ends.
    const std::string_view line =
        text.substr(0, lf == std::string_view::npos ? text.size() : lf + 1);
    text.remove_prefix(line.size());
    const ht::HeadLine kind = ht::ReadProxyHeadLine(line, head);
    FuzzCheck(head.status == 0 || (head.status >= 100 && head.status <= 999),
              "a status has three digits");
    // The bound is the size taken before the loop, as `text` shrinks with each line.
    for (const std::string* kept : {&head.statusText, &head.contentType, &head.location})
      FuzzCheck(kept->size() <= whole && kept->find_first_of("\r\n") == std::string::npos,
                "what is kept is one line's text");
    if (kind == ht::HeadLine::End) (void)ht::IsFinalAnswer(head);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureComponentModel();
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // A first byte of 6 gives 2, the cache-control case. The comma runs the void function, then
  // returns 0.
  switch (data[0] % 4) {
    case 0:
      return FuzzUrl(text), 0;
    case 1:
      return FuzzMethod(std::string(text)), 0;
    case 2:
      return FuzzCacheControl(std::string(text)), 0;
    default:
      return FuzzAnswerHead(text), 0;
  }
}
