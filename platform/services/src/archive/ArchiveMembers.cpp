/*
 * Turns the path of an archive URL into the name of a zip member and checks a package's size
 * limits. MemberPathOf and IsAcceptableSpec share CheckedMemberPath, so a spec as written and a
 * parsed URI meet the same rules. FindMember then tries candidate names in order of preference
 * against the reader.
 */
#include "archive/ArchiveMembers.h"

#include <algorithm>
#include <vector>

#include "nsCOMPtr.h"
#include "nsEscape.h"
#include "nsIStringEnumerator.h"
#include "nsString.h"
#include "vemto/AsciiChars.h"

namespace vemto::archive {

namespace {

bool HasDotSegment(const std::string& path) {
  size_t start = 0;
  // The bound is inclusive so that an empty segment after a final separator ends the loop
  // normally. For "a/..", the first round sees "a" and moves start to 2, the second sees ".." and
  // returns true.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    const std::string_view segment(path.data() + start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

// A failed lookup counts as absent, so FindMember goes on to its next candidate.
bool HasMember(nsIZipReader* aReader, const std::string& aName) {
  bool has = false;
  const nsDependentCSubstring name(aName.data(), nsACString::size_type(aName.size()));
  return NS_SUCCEEDED(aReader->HasEntry(name, &has)) && has;
}

}  // namespace

namespace {

std::optional<std::string> CheckedMemberPath(std::string aPath) {
  // The query is cut before unescaping, so that an escaped "%3F" stays part of the member name.
  aPath = aPath.substr(0, aPath.find_first_of("?#"));
  if (!aPath.empty() && aPath[0] == '/') aPath.erase(0, 1);
  nsAutoCString unescaped(aPath.c_str());
  NS_UnescapeURL(unescaped);
  std::string member(unescaped.get(), unescaped.Length());
  // Checked after unescaping, because "%2e%2e" turns into ".." and "%00" into a NUL only then.
  if (member.find('\0') != std::string::npos || HasDotSegment(member)) return std::nullopt;
  return member;
}

}  // namespace

bool IsAcceptableSpec(const std::string& aSpec) {
  const size_t authority = aSpec.find("://");
  if (authority == std::string::npos) return true;  // relative: resolved by the URL rules
  const size_t path = aSpec.find_first_of("/\\", authority + 3);
  return path == std::string::npos || CheckedMemberPath(aSpec.substr(path)).has_value();
}

std::optional<std::string> MemberPathOf(nsIURI* aURI) {
  if (!aURI) return std::nullopt;
  nsAutoCString path;
  if (NS_FAILED(aURI->GetPath(path))) return std::nullopt;
  return CheckedMemberPath(std::string(path.get(), path.Length()));
}

nsresult CheckPackageLimits(nsIZipReader* aReader) {
  nsCOMPtr<nsIUTF8StringEnumerator> names;
  if (nsresult rv = aReader->FindEntries(EmptyCString(), getter_AddRefs(names)); NS_FAILED(rv))
    return rv;
  uint64_t count = 0;
  uint64_t total = 0;
  bool more = false;
  while (NS_SUCCEEDED(names->HasMore(&more)) && more) {
    nsAutoCString name;
    if (nsresult rv = names->GetNext(name); NS_FAILED(rv)) return rv;
    if (++count > kMaxMembers) return NS_ERROR_FILE_CORRUPTED;
    nsCOMPtr<nsIZipEntry> entry;
    if (nsresult rv = aReader->GetEntry(name, getter_AddRefs(entry)); NS_FAILED(rv)) return rv;
    uint32_t size = 0;
    if (nsresult rv = entry->GetRealSize(&size); NS_FAILED(rv)) return rv;
    if (size > kMaxMemberSize) return NS_ERROR_FILE_TOO_BIG;
    // The sum is 64 bits wide and checked after each member, so it stops just past the limit and
    // cannot wrap.
    total += size;
    if (total > kMaxPackageSize) return NS_ERROR_FILE_TOO_BIG;
  }
  return NS_OK;
}

// The folders a localised member is looked for in: each locale in order,
// lower-cased as the folder names are, then each of its less specific forms
// ("de-ch-1996", "de-ch", "de").
std::vector<std::string> LocaleFolders(const std::vector<std::string>& aLocales) {
  std::vector<std::string> folders;
  for (std::string locale : aLocales) {
    std::transform(locale.begin(), locale.end(), locale.begin(), vemto::ToAsciiLower);
    while (!locale.empty()) {
      // Keeps the first place of a repeated folder: "de-CH" and "de" give "de-ch", "de", not "de"
      // twice.
      if (std::find(folders.begin(), folders.end(), locale) == folders.end())
        folders.push_back(locale);
      const size_t dash = locale.rfind('-');
      locale.resize(dash == std::string::npos ? 0 : dash);
    }
  }
  return folders;
}

// For "img/a.png" in a widget with locale "de-CH", the order is "locales/de-ch/img/a.png",
// "locales/de/img/a.png", "img/a.png" and "img\a.png". The first name the package holds wins.
std::optional<std::string> FindMember(nsIZipReader* aReader, const std::string& aPath,
                                      bool aIsWidget, const std::vector<std::string>& aLocales) {
  std::vector<std::string> candidates;
  // The configuration document is never localised.
  if (aIsWidget && aPath != "config.xml") {
    for (const std::string& folder : LocaleFolders(aLocales))
      candidates.push_back("locales/" + folder + "/" + aPath);
  }
  candidates.push_back(aPath);
  std::string backslashed = aPath;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  if (backslashed != aPath) candidates.push_back(backslashed);
  for (const std::string& name : candidates)
    if (HasMember(aReader, name)) return name;
  return std::nullopt;
}

}  // namespace vemto::archive
