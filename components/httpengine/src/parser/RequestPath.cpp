#include "parser/RequestPath.h"

#include <mutex>
#include <string>

#include "nsCOMPtr.h"
#include "nsEscape.h"
#include "nsIURI.h"
#include "nsReadableUtils.h"
#include "nsURIUtils.h"
#include "parser/HeadResults.h"

namespace vemto::httpengine {
namespace {

constexpr std::string_view kBaseSpec = "http://localhost";

// Made once, on whichever thread first needs it: the platform's URIs can be
// made on any thread and read from several at once. A failed attempt is
// tried again on the next request.
nsresult GetBaseURI(nsCOMPtr<nsIURI>& out) {
  static std::mutex lock;
  static nsCOMPtr<nsIURI> base;
  std::lock_guard guard(lock);
  if (!base) {
    nsresult rv =
        NS_NewURI(getter_AddRefs(base), nsDependentCSubstring(kBaseSpec.data(), kBaseSpec.size()));
    if (NS_FAILED(rv)) return rv;
  }
  out = base;
  return NS_OK;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

void CollapseSlashes(std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  text = std::move(out);
}

std::string Unescaped(std::string_view escaped) {
  nsAutoCString text(escaped.data(), escaped.size());
  NS_UnescapeURL(text);
  return std::string(text.get(), text.Length());
}

bool IsDotSegment(std::string_view segment) { return segment == "." || segment == ".."; }

template <class Fn>
bool AnySegment(std::string_view path, Fn&& test) {
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    if (test(path.substr(start, slash == std::string_view::npos ? slash : slash - start)))
      return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

bool HasEncodedDotSegment(std::string_view path) {
  return AnySegment(path, [](std::string_view segment) {
    return segment.find('%') != std::string_view::npos && IsDotSegment(Unescaped(segment));
  });
}

// Backslashes and encoded slashes as "/", empty segments gone.
std::string CleanedSlashes(std::string_view target) {
  std::string cleaned(target);
  for (std::string_view slash : {"%5c", "%5C", "\\", "%2f", "%2F"}) ReplaceAll(cleaned, slash, "/");
  CollapseSlashes(cleaned);
  return cleaned;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsPlainDecodedPath(std::string_view decoded) {
  return decoded.find('\0') == std::string_view::npos &&
         decoded.find('\\') == std::string_view::npos && !AnySegment(decoded, IsDotSegment);
}

bool IsUnreservedChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// A rooted target of unreserved characters and single slashes, without dot
// segments, is its own canonical form: nothing in it is escaped, decoded,
// resolved or collapsed, so the whole resolution would give it back as it
// is. Most requests look like this.
bool IsCanonicalAsSent(std::string_view target) {
  if (target.empty() || target[0] != '/') return false;
  for (size_t i = 1; i < target.size(); ++i) {
    const char c = target[i];
    if (c == '/' ? target[i - 1] == '/' : !IsUnreservedChar(c)) return false;
  }
  return !AnySegment(target, IsDotSegment);
}

}  // namespace

nsresult CanonicalRequestPath(std::string_view target, nsACString& normalised, nsAString& path) {
  normalised.Truncate();
  path.Truncate();
  if (IsCanonicalAsSent(target)) {
    normalised.Assign(target.data(), uint32_t(target.size()));
    CopyASCIItoUTF16(normalised, path);
    return NS_OK;
  }
  nsCOMPtr<nsIURI> base;
  if (nsresult rv = GetBaseURI(base); NS_FAILED(rv)) return rv;

  const std::string cleaned = CleanedSlashes(target);
  if (HasEncodedDotSegment(cleaned)) return NS_ERROR_HTTPD_BAD_PATH;

  nsAutoCString resolved;
  if (NS_FAILED(base->Resolve(nsDependentCSubstring(cleaned.data(), cleaned.size()), resolved)))
    return NS_ERROR_HTTPD_BAD_PATH;
  std::string text(resolved.get(), resolved.Length());
  // Only a path below the root: an absolute target naming a scheme or a
  // host resolves to something else.
  if (text.size() <= kBaseSpec.size() || text.compare(0, kBaseSpec.size(), kBaseSpec) != 0 ||
      text[kBaseSpec.size()] != '/')
    return NS_ERROR_HTTPD_BAD_PATH;
  text.erase(0, kBaseSpec.size());
  CollapseSlashes(text);

  const std::string decoded = Unescaped(text);
  if (!IsPlainDecodedPath(decoded)) return NS_ERROR_HTTPD_BAD_PATH;

  normalised.Assign(text.data(), text.size());
  const nsDependentCSubstring bytes(decoded.data(), decoded.size());
  if (!ConvertUTF8toUTF16Checked(bytes, path)) CopyASCIItoUTF16(bytes, path);
  return NS_OK;
}

bool HasDotSegmentAsSent(std::string_view target) {
  // Without escapes or backslashes the slashes are already where they will
  // be: only empty segments would go, and they are no dot segments.
  if (target.find_first_of("%\\") == std::string_view::npos)
    return AnySegment(target, IsDotSegment);
  return AnySegment(CleanedSlashes(target), IsDotSegment);
}

bool SplitAbsoluteTarget(std::string_view target, std::string_view& authority,
                         std::string_view& path) {
  size_t schemeEnd = 0;
  if (StartsWithNoCase(target, "http://"))
    schemeEnd = 7;
  else if (StartsWithNoCase(target, "https://"))
    schemeEnd = 8;
  else
    return false;
  const std::string_view rest = target.substr(schemeEnd);
  const size_t slash = rest.find('/');
  authority = rest.substr(0, slash);
  path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  return true;
}

}  // namespace vemto::httpengine
