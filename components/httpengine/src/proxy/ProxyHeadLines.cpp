#include "proxy/ProxyHeadLines.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "files/HeaderText.h"
#include "vemto/AsciiChars.h"

namespace vemto::httpengine {

namespace {

std::string_view Trimmed(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t')) aText.remove_prefix(1);
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t' || aText.back() == '\r' ||
                            aText.back() == '\n')) {
    aText.remove_suffix(1);
  }
  return aText;
}

// The target's texts go into a header of our own answer: control bytes
// (a bare CR, NUL, escape sequences, DEL) are dropped, so that none reaches
// the client's head; a tab stays, as a field value may hold one.
std::string Kept(std::string_view aText) {
  std::string kept;
  kept.reserve(aText.size());
  for (const char c : aText) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) continue;
    kept.push_back(c);
  }
  return kept;
}

bool IsRedirect(uint16_t aStatus) {
  return aStatus == 300 || aStatus == 301 || aStatus == 302 || aStatus == 303 || aStatus == 307 ||
         aStatus == 308;
}

}  // namespace

HeadLine ReadProxyHeadLine(std::string_view aLine, ProxyHead& aHead) {
  const std::string_view line = Trimmed(aLine);
  if (line.starts_with("HTTP/")) {
    aHead = ProxyHead{};
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return HeadLine::StatusLine;
    const std::string_view rest = line.substr(space + 1);
    uint16_t status = 0;
    size_t digits = 0;
    while (digits < rest.size() && digits < 3 && vemto::IsAsciiDigit(rest[digits])) {
      status = uint16_t(status * 10 + (rest[digits] - '0'));
      ++digits;
    }
    // Three digits, the first naming a class (1xx and up); anything else is
    // no status.
    aHead.status = digits == 3 && status >= 100 ? status : 0;
    if (digits < rest.size()) aHead.statusText = Kept(Trimmed(rest.substr(digits)));
    return HeadLine::StatusLine;
  }
  if (line.empty()) return HeadLine::End;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return HeadLine::Field;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = Trimmed(line.substr(colon + 1));
  if (EqualsIgnoringCase(name, "content-type")) {
    aHead.contentType = Kept(value);
  } else if (EqualsIgnoringCase(name, "location")) {
    aHead.location = Kept(value);
  }
  return HeadLine::Field;
}

bool IsFinalAnswer(const ProxyHead& aHead) {
  const uint16_t status = aHead.status;
  return !(status < 200 || (IsRedirect(status) && !aHead.location.empty()) || status == 401);
}

}  // namespace vemto::httpengine
