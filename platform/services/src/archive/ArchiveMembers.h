// How a URL's member path becomes a member of a package, and what a package
// may hold before it is served.
#ifndef VEMTO_SERVICES_ARCHIVEMEMBERS_H
#define VEMTO_SERVICES_ARCHIVEMEMBERS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nsIURI.h"
#include "nsIZipReader.h"
#include "vemto/ZipLimits.h"

namespace vemto::archive {

// The zip reader's own limits, checked for the whole package before any
// member is inflated, and a total for the package.
using vemto::zip::kMaxMembers;
using vemto::zip::kMaxMemberSize;
constexpr uint64_t kMaxPackageSize = uint64_t(4) << 30;
// The package's own bytes, as fed to the handler.
constexpr uint64_t kMaxPackageBytes = uint64_t(2) << 30;

// The member path of an archive URL ("scheme://key/<path>"): unescaped,
// without query and reference. Nothing for a path holding a NUL or a "."
// or ".." segment ("/" and "\" both separate segments).
std::optional<std::string> MemberPathOf(nsIURI* aURI);
// The same check on the path of an absolute spec as written, before URL
// parsing folds its dot segments away: false when it would be refused.
bool IsAcceptableSpec(const std::string& aSpec);

// NS_OK when the package's member count and declared sizes are within the
// limits above; NS_ERROR_FILE_TOO_BIG or NS_ERROR_FILE_CORRUPTED otherwise.
nsresult CheckPackageLimits(nsIZipReader* aReader);

// The member that serves `path`: for a widget, first in the folder
// "locales/<locale>/" of each of `aLocales` in order (most wanted first),
// each followed by its less specific forms; then the path itself; then the
// path with "\" as separator, as some packers write names. Nothing when
// the package holds none of them.
std::optional<std::string> FindMember(nsIZipReader* aReader, const std::string& aPath,
                                      bool aIsWidget, const std::vector<std::string>& aLocales);

}  // namespace vemto::archive

#endif
