// One spelling of what a native path reaches, whichever mount of a folder
// (a bind mount, the same file system mounted twice) or symbolic link it
// goes through: the file system's device numbers and the path from that
// file system's own root. Two storages whose native paths differ but reach
// the same files spell them alike, so that the lock table, which files
// locks by path, meets every spelling of a locked file.
//
// A path that does not exist yet (a new file, a folder to be made) is
// spelled through its nearest folder that does, followed by the names that
// are not there yet: its spelling is the one it will have once it exists,
// and stays the same through its deletion and making again.
#ifndef HTTPENGINE_WEBDAV_DISKSPELLING_H
#define HTTPENGINE_WEBDAV_DISKSPELLING_H

#include <string>
#include <vector>

namespace vemto::httpengine {

// "major:minor" of the file system and the path from its root, e.g.
// "8:1/data/www/f.txt", for the absolute native path `native`. A last name
// linking to anything but a folder is kept as the link (changing the path
// changes the link, never what it points at); links before it are
// followed. The path with its links resolved, without the device, where
// the mount table cannot be read; `native` itself where nothing on the way
// can be opened.
std::string DiskSpelling(const std::string& native);
// Every spelling of what `native` reaches: DiskSpelling's first, then the
// same path on the file system of each mount above the one it reaches,
// out to the root's (a path "/data/www/m/f.txt" through a file system
// mounted at /data/www/m is also "8:1/data/www/m/f.txt" on the one
// holding /data/www), so that a lock on a folder covers what a mount
// inside it holds; and for a path that goes through a link to a folder,
// the path with that link's own name kept (the spellings of the folder
// holding the first link, then the names from the link on: a path
// "/data/www/ext/f.txt" through a link "ext" to "/srv/x" is also
// "8:1/data/www/ext/f.txt"), so that a lock on a folder covers what a
// link inside it leads to, as its clients name it.
std::vector<std::string> DiskSpellings(const std::string& native);

}  // namespace vemto::httpengine

#endif
