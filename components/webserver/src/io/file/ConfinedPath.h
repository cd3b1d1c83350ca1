// Whether a change at a path stays inside its storage's directory once
// symbolic links are followed. Paths are mapped into a storage by text, so
// "..", absolute paths and doubled slashes never leave it; a symbolic link
// inside the storage still could, and writes must not follow one out.
#ifndef IO_FILE_CONFINEDPATH_H
#define IO_FILE_CONFINEDPATH_H

#include <optional>
#include <string>

#include "nsIFile.h"

namespace vemto::webserver {

// The real path of `path`'s deepest existing ancestor (the path itself when
// it exists) followed by the rest of `path`. None when an existing part
// cannot be resolved (a dangling link among them) or the rest holds "..".
std::optional<std::string> CanonicalPath(const std::string& path);

// Whether the canonical `path` is the canonical `root` or lies below it.
bool IsInside(const std::string& root, const std::string& path);

// NS_OK when `file`'s canonical path is `root`'s canonical path or lies
// below it; NS_ERROR_FILE_ACCESS_DENIED otherwise, also when either cannot
// be made canonical or there is no root.
nsresult CheckConfined(nsIFile* root, nsIFile* file);

}  // namespace vemto::webserver

#endif
