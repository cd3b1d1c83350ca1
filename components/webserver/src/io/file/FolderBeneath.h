// Folders of a storage reached from its root with no link followed at any
// level and no step out of it: a folder of the storage that a local process
// swaps for a link meanwhile is refused (ELOOP or EXDEV), never walked
// through. Changes made relative to such a folder stay in the storage.
#ifndef IO_FILE_FOLDERBENEATH_H
#define IO_FILE_FOLDERBENEATH_H

#include <string_view>

namespace vemto::webserver {

// The part of the native path `aPath` below the storage root `aRoot`
// (both without a final "/" but the root "/"): true with `aRelative`
// empty for the root itself; false when `aPath` does not lie below it.
bool PathBelow(std::string_view aRoot, std::string_view aPath, std::string_view& aRelative);

// Opens the folder `aRelative` (names below the open folder `aFolder`,
// separated by "/"; empty: `aFolder` itself) with no link followed and no
// ".." leaving `aFolder`. A new descriptor, or -1 with errno set.
int OpenFolderBeneath(int aFolder, std::string_view aRelative);

// The storage root itself, as configured (links in its own path count).
int OpenStorageRoot(std::string_view aRoot);

// Opens the folder at the native path `aPath` of the storage whose root is
// `aRoot`, open as `aRootFolder`, as a change of the storage reaches it: with
// no link followed or, where a link of the storage stands on the way (a
// path of the storage reaches through one that stays inside it), at where
// the links lead now when that lies inside the storage, that folder itself
// opened from the root with no link followed. A link swapped in meanwhile
// is refused (ELOOP), one that leads out of the storage too (EXDEV).
int OpenStorageFolder(int aRootFolder, std::string_view aRoot, std::string_view aPath);

// "/a/b/c" -> "/a/b" and "c"; "/c" -> "/" and "c". False for a path
// without a name after its last "/".
bool SplitLeaf(std::string_view aPath, std::string_view& aParent, std::string_view& aLeaf);

// Renames `aFrom` in the folder `aFromFolder` to `aTo` in `aToFolder`
// (AT_FDCWD for paths) only when nothing is at `aTo`: what another process
// put there meanwhile is never replaced. 0, or -1 with errno (EEXIST when
// `aTo` is taken).
int RenameWithoutReplacing(int aFromFolder, const char* aFrom, int aToFolder, const char* aTo);

}  // namespace vemto::webserver

#endif
