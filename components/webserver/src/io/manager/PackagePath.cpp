/*
 * Splits request paths that lead into a zip package, and opens the package and sizes its members.
 * SplitPackagePath works on text alone; the package part then has to be resolved to a file entry
 * for OpenPackage, whose reader MemberSize needs. Output parameters are set only on success, so a
 * failed call leaves the caller's values alone.
 */
#include "io/manager/PackagePath.h"

#include <string_view>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"

namespace vemto::webserver {

namespace {

char16_t LowerAscii(char16_t aChar) {
  return aChar >= u'A' && aChar <= u'Z' ? char16_t(aChar - u'A' + u'a') : aChar;
}

// Whether `aPattern` (ASCII) occurs at `aAt`, letters in any case.
bool OccursAt(std::u16string_view aPath, size_t aAt, std::string_view aPattern) {
  // The subtraction is unsigned and would wrap if aAt lay beyond the end; the caller's loop keeps
  // it below the size.
  if (aPath.size() - aAt < aPattern.size()) return false;
  for (size_t i = 0; i < aPattern.size(); ++i) {
    // The step through uint8_t keeps a negative char from being sign-extended when it is widened
    // to 16 bits.
    if (LowerAscii(aPath[aAt + i]) != LowerAscii(char16_t(uint8_t(aPattern[i])))) return false;
  }
  return true;
}

}  // namespace

bool SplitPackagePath(const nsAString& aPath, const char* aPattern, PackagePath& aParts) {
  // Asked for every request with each pattern: looked for in place, and
  // only a path that holds one is copied.
  const std::u16string_view path(aPath.BeginReading(), aPath.Length());
  const std::string_view pattern(aPattern);
  size_t found = std::u16string_view::npos;
  for (size_t at = 0; at < path.size(); ++at) {
    if (OccursAt(path, at, pattern)) {
      found = at;
      break;
    }
  }
  // Only the first occurrence counts: one at index 0 leaves the package without a path before its
  // extension, and no later one is tried.
  if (found == std::u16string_view::npos || found == 0) return false;
  // The pattern must end in "/", as this is the index of its last character. In
  // "/shows/a.wgt/index.html" the pattern ".wgt/" is found at 8, so the slash is at 8 + 5 - 1 =
  // 12: the package takes 12 characters and the member starts at 13.
  const size_t slash = found + pattern.size() - 1;
  aParts.package.Assign(path.data(), uint32_t(slash));
  aParts.member.Assign(path.data() + slash + 1, uint32_t(path.size() - slash - 1));
  return true;
}

nsresult OpenPackage(nsIWebserverFileIOEntry* aPackage, nsCOMPtr<nsIZipReader>& aReader) {
  nsCOMPtr<nsIFile> file;
  nsresult rv = aPackage->GetFile(getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIZipReader> reader = do_CreateInstance(NS_ZIPREADER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = reader->Open(file);
  NS_ENSURE_SUCCESS(rv, rv);
  aReader = reader;
  return NS_OK;
}

nsresult MemberSize(nsIZipReader* aReader, const nsACString& aMember, uint64_t& aSize) {
  nsCOMPtr<nsIZipEntry> entry;
  nsresult rv = aReader->GetEntry(aMember, getter_AddRefs(entry));
  NS_ENSURE_SUCCESS(rv, rv);
  uint32_t size = 0;
  rv = entry->GetRealSize(&size);
  NS_ENSURE_SUCCESS(rv, rv);
  // A size of 4294967294 still passes; 4294967295 may stand for any larger one, so it is refused.
  if (size == UINT32_MAX) {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
    LOG4_WARN(logger, "Package member %s is 4 GiB or more: beyond what the package reader serves",
              PromiseFlatCString(aMember).get());
    return NS_ERROR_FAILURE;
  }
  aSize = size;
  return NS_OK;
}

bool IsReachableMemberName(const nsAString& aName) {
  // One final "/" is dropped before the tests, so the folder "../" is refused like "..", and "/"
  // alone counts as empty.
  const nsDependentSubstring name = StringEndsWith(aName, u"/"_ns)
                                        ? Substring(aName, 0, aName.Length() - 1)
                                        : Substring(aName, 0);
  return !name.IsEmpty() && !name.EqualsLiteral(".") && !name.EqualsLiteral("..") &&
         name.FindChar(u'\\') == kNotFound && name.FindChar(u'\0') == kNotFound;
}

}  // namespace vemto::webserver
