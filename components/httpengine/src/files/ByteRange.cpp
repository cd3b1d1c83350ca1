/*
 * Turns a Range header and a file size into the status, offset and length of a delivery.
 * ResolveRange screens the unit first, so a failure of ParseRange there can only mean a bad bound;
 * it then settles the one range against the size. Bounds are inclusive, and -1 marks an absent one
 * until the size fills it in.
 */
#include "files/ByteRange.h"

#include <string_view>

#include "files/HeaderText.h"

namespace vemto::httpengine {

namespace {

// Decimal digits only, at least one, without overflow.
bool ParseBound(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  int64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    // Dividing first keeps the test itself from overflowing: when it passes, result * 10 + digit
    // is at most INT64_MAX.
    if (result > (INT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

bool StartsWithUnit(std::string_view text) {
  constexpr std::string_view kUnit = "bytes=";
  if (text.size() < kUnit.size()) return false;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kUnit[i]) return false;
  }
  return true;
}

}  // namespace

bool ParseRange(const nsACString& aValue, std::vector<RangeSpec>& ranges) {
  std::string_view value(aValue.BeginReading(), aValue.Length());
  if (!StartsWithUnit(value)) return false;
  value.remove_prefix(6);
  size_t start = 0;
  // With <=, a trailing comma yields one last empty piece, skipped for want of a dash; after the
  // final piece start is size + 1, which ends the loop.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view piece = TrimSpace(value.substr(start, comma - start));
    start = comma + 1;
    const size_t dash = piece.find('-');
    if (dash == std::string_view::npos) continue;
    RangeSpec range;
    const std::string_view first = TrimSpace(piece.substr(0, dash));
    const std::string_view last = TrimSpace(piece.substr(dash + 1));
    if (!first.empty() && !ParseBound(first, range.first)) return false;
    if (!last.empty() && !ParseBound(last, range.last)) return false;
    ranges.push_back(range);
  }
  return true;
}

RangeOutcome ResolveRange(const nsACString& value, uint64_t size) {
  RangeOutcome outcome;
  // A unit other than bytes is not known here: the whole file is sent.
  if (value.IsEmpty() || !StartsWithUnit(std::string_view(value.BeginReading(), value.Length())))
    return outcome;
  std::vector<RangeSpec> ranges;
  if (!ParseRange(value, ranges) || ranges.empty()) {
    outcome.status = 400;
    return outcome;
  }
  if (ranges.size() > 1) {
    outcome.status = 501;
    return outcome;
  }
  RangeSpec range = ranges.front();
  // "bytes=-" names no bytes at all: the header is ignored.
  if (range.first < 0 && range.last < 0) return outcome;
  const int64_t end = int64_t(size);
  if (range.first < 0) {
    // The final `last` bytes.
    if (range.last == 0 || end == 0) {
      outcome.status = 416;
      return outcome;
    }
    // Of 1000 bytes, "-300" gives 700 to 999; "-2000" asks for more than there is and gives the
    // whole file, still as a 206.
    range.first = range.last >= end ? 0 : end - range.last;
    range.last = end - 1;
  } else {
    if (range.first >= end) {
      outcome.status = 416;
      return outcome;
    }
    if (range.last < 0 || range.last >= end) range.last = end - 1;
    // Tested after the clamp and after the 416 case: of 1000 bytes, "500-200" is a 400, but
    // "2000-100" has already left as a 416.
    if (range.last < range.first) {
      outcome.status = 400;
      return outcome;
    }
  }
  outcome.status = 206;
  outcome.first = uint64_t(range.first);
  outcome.length = uint64_t(range.last - range.first + 1);
  return outcome;
}

}  // namespace vemto::httpengine
