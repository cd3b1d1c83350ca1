// The names of an archive's members that match a pattern, found as they are
// asked for: a listing of a package at the member bound holds the archive
// (shared with its other readers) and a position, never a copy of every
// name.
#ifndef VEMTO_ZIPMEMBERNAMES_H
#define VEMTO_ZIPMEMBERNAMES_H

#include <string>

#include "mozilla/RefPtr.h"
#include "nsIStringEnumerator.h"
#include "services/ZipArchive.h"

namespace vemto::zip {

// An empty pattern matches every member; a pattern is valid
// (IsValidPattern) by the time it comes here.
already_AddRefed<nsIUTF8StringEnumerator> NewMemberNames(RefPtr<ZipArchive> aArchive,
                                                         std::string aPattern);

}  // namespace vemto::zip

#endif
