// The package path convention of the whole system: a path in which
// ".maff/", ".maf/", ".wgt/", ".pptx/" or ".ppsx/" occurs, in any case,
// names with the part up to the extension a zip package, and with the rest
// a member inside it ("/shows/a.wgt/index.html": the package "/shows/a.wgt",
// the member "index.html"). A directory so named is an ordinary directory:
// the caller checks that the package is a file before opening it.
#ifndef IO_MANAGER_PACKAGEPATH_H
#define IO_MANAGER_PACKAGEPATH_H

#include "nsCOMPtr.h"
#include "nsIWebserverFileIOEntry.h"
#include "nsIZipReader.h"
#include "nsString.h"

namespace vemto::webserver {

// In the order they are tried.
inline constexpr const char* kPackagePatterns[] = {".maff/", ".maf/", ".wgt/", ".pptx/", ".ppsx/"};

struct PackagePath {
  nsString package;  // up to and including the extension, without its "/"
  nsString member;   // what follows that "/"; empty at the package's top
};

// Splits the path at the first occurrence of the pattern; false when it
// does not occur, or only at the very start.
bool SplitPackagePath(const nsAString& aPath, const char* aPattern, PackagePath& aParts);

// Whether a member's name (one level: a name, with "/" after a folder's)
// is one a request path can name, so that a listing shows only members
// their GET finds: a request takes a backslash for "/" and refuses NUL and
// the dot segments.
bool IsReachableMemberName(const nsAString& aName);

// A zip reader open on the package's file.
nsresult OpenPackage(nsIWebserverFileIOEntry* aPackage, nsCOMPtr<nsIZipReader>& aReader);
// A member's uncompressed size. The reader reports sizes in 32 bits and
// pins a larger one at the top of that range: a member of that size or
// more answers NS_ERROR_FAILURE (a server error, not the client's, and
// not one that asking again mends), as it cannot be served whole.
nsresult MemberSize(nsIZipReader* aReader, const nsACString& aMember, uint64_t& aSize);

}  // namespace vemto::webserver

#endif
