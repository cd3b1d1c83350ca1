/*
 * Takes URI text apart, combines a reference with a base, and puts the parts back together.
 * SplitReference turns text into a URIReference, ResolveReference merges two of those, and
 * Recompose writes the result out again. The functions share no state; RemoveDotSegments does the
 * path reduction for ResolveReference. A part's presence flag travels separately from its text, so
 * "x?" with an empty query stays distinct from "x".
 */
#include "net/URIParser.h"

#include <vector>

#include "net/Escape.h"
#include "nsError.h"

namespace vemto::net {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Only white space is trimmed: other control characters make a spec malformed.
bool IsTrimmedSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// `lower` is already in lower case.
bool EqualsIgnoreCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (LowerASCII(text[i]) != lower[i]) return false;
  return true;
}

bool IsSingleDot(std::string_view segment) {
  return segment == "." || EqualsIgnoreCase(segment, "%2e");
}

bool IsDoubleDot(std::string_view segment) {
  return segment == ".." || EqualsIgnoreCase(segment, ".%2e") ||
         EqualsIgnoreCase(segment, "%2e.") || EqualsIgnoreCase(segment, "%2e%2e");
}

// Section 5.2.3.
std::string Merge(const URIReference& base, const std::string& refPath) {
  if (base.hasAuthority && base.path.empty()) return "/" + refPath;
  const size_t lastSlash = base.path.rfind('/');
  if (lastSlash == std::string::npos) return refPath;
  // Keeps the base path up to and including its last slash: "/a/b" with "../c" gives "/a/../c",
  // which ResolveReference then reduces to "/c".
  return base.path.substr(0, lastSlash + 1) + refPath;
}

}  // namespace

nsresult CleanSpecText(std::string_view text, std::string& cleaned) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimmedSpace(text[begin])) ++begin;
  while (end > begin && IsTrimmedSpace(text[end - 1])) --end;
  // The limit applies to the trimmed length, so surrounding white space does not count towards it.
  if (end - begin > kMaxSpecLength) return NS_ERROR_MALFORMED_URI;
  for (size_t i = begin; i < end; ++i) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fail the test below
    // 0x20; the cast prevents that.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return NS_ERROR_MALFORMED_URI;
  }
  // Written only on success; a refused text leaves `cleaned` as it was.
  cleaned.assign(text.substr(begin, end - begin));
  return NS_OK;
}

bool IsValidScheme(std::string_view scheme) {
  if (scheme.empty() || !IsAlpha(scheme[0])) return false;
  for (char c : scheme)
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

bool ExtractScheme(std::string_view spec, std::string& scheme) {
  const size_t colon = spec.find(':');
  // The same rule as SplitReference: a colon after "/", "?" or "#" is no scheme's.
  if (colon == std::string_view::npos || spec.find_first_of("/?#") < colon ||
      !IsValidScheme(spec.substr(0, colon)))
    return false;
  scheme = ToLowerASCII(spec.substr(0, colon));
  return true;
}

std::string ToLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

URIReference SplitReference(std::string_view text) {
  URIReference ref;
  std::string_view rest = text;
  // When no "/", "?" or "#" occurs, the search below yields npos, which is greater than the
  // colon's position, so "mailto:x" still gets its scheme.
  const size_t colon = rest.find(':');
  // A colon after "/", "?" or "#" belongs to a path, not to a scheme.
  if (colon != std::string_view::npos && rest.find_first_of("/?#") > colon &&
      IsValidScheme(rest.substr(0, colon))) {
    ref.hasScheme = true;
    ref.scheme = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    // The minimum turns npos into the remaining length, since remove_prefix must not be given more
    // than the view holds.
    const size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    ref.hasAuthority = true;
    ref.authority = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  const size_t pathEnd = std::min(rest.find_first_of("?#"), rest.size());
  ref.path = rest.substr(0, pathEnd);
  rest.remove_prefix(pathEnd);
  if (!rest.empty() && rest[0] == '?') {
    const size_t queryEnd = std::min(rest.find('#'), rest.size());
    ref.hasQuery = true;
    ref.query = rest.substr(1, queryEnd - 1);
    rest.remove_prefix(queryEnd);
  }
  // Whatever is left starts with '#': the path stops only at "?" or "#", and the query only at
  // "#".
  if (!rest.empty()) {
    ref.hasFragment = true;
    ref.fragment = rest.substr(1);
  }
  return ref;
}

std::string Recompose(const URIReference& ref) {
  std::string out;
  if (ref.hasScheme) out += ref.scheme + ":";
  if (ref.hasAuthority) out += "//" + ref.authority;
  out += ref.path;
  if (ref.hasQuery) out += "?" + ref.query;
  if (ref.hasFragment) out += "#" + ref.fragment;
  return out;
}

// Treats the kept segments as a stack: for "/a/b/../c" it pushes "a" and "b", pops "b" and pushes
// "c", giving "/a/c". The flag is only ever raised, so the caller must set it to false beforehand;
// a null pointer is accepted.
std::string RemoveDotSegments(std::string_view path, bool* climbedAboveRoot) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::string_view rest = rooted ? path.substr(1) : path;
  // These views point into `path`, which must therefore stay alive until the result is joined.
  std::vector<std::string_view> kept;
  while (true) {
    const size_t slash = rest.find('/');
    const bool last = slash == std::string_view::npos;
    const std::string_view segment = last ? rest : rest.substr(0, slash);
    const bool single = IsSingleDot(segment);
    const bool doubled = !single && IsDoubleDot(segment);
    if (doubled) {
      if (kept.empty()) {
        if (climbedAboveRoot) *climbedAboveRoot = true;
      } else {
        kept.pop_back();
      }
    }
    if (single || doubled) {
      // "a/." and "a/.." still name a directory: keep the trailing slash.
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

bool DecodesToPlainPath(std::string_view escapedPath) {
  const std::string decoded = Unescape(escapedPath, 0);
  if (decoded.find('\0') != std::string::npos) return false;
  std::string_view rest = decoded;
  while (true) {
    const size_t slash = rest.find('/');
    // On the last segment `slash` is npos, and substr then takes all that remains.
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

URIReference ResolveReference(const URIReference& base, const URIReference& ref,
                              bool* climbedAboveRoot) {
  URIReference target;
  if (ref.hasScheme) {
    target = ref;
    target.path = RemoveDotSegments(ref.path, climbedAboveRoot);
    return target;
  }
  target.hasScheme = base.hasScheme;
  target.scheme = base.scheme;
  if (ref.hasAuthority) {
    target.hasAuthority = true;
    target.authority = ref.authority;
    target.path = RemoveDotSegments(ref.path, climbedAboveRoot);
    target.hasQuery = ref.hasQuery;
    target.query = ref.query;
  } else {
    target.hasAuthority = base.hasAuthority;
    target.authority = base.authority;
    if (ref.path.empty()) {
      target.path = base.path;
      // With an empty path the base's query is inherited, unless the reference brings its own,
      // even an empty one.
      target.hasQuery = ref.hasQuery || base.hasQuery;
      target.query = ref.hasQuery ? ref.query : base.query;
    } else {
      target.path = ref.path[0] == '/' ? RemoveDotSegments(ref.path, climbedAboveRoot)
                                       : RemoveDotSegments(Merge(base, ref.path), climbedAboveRoot);
      target.hasQuery = ref.hasQuery;
      target.query = ref.query;
    }
  }
  // The fragment comes from the reference alone; a base fragment is never inherited.
  target.hasFragment = ref.hasFragment;
  target.fragment = ref.fragment;
  return target;
}

}  // namespace vemto::net
