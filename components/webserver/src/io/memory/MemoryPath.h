// The keys of the memory storage's table: paths relative to the mount
// point, in one normalised spelling, with a directory's ending in "/".
#ifndef IO_MEMORY_MEMORYPATH_H
#define IO_MEMORY_MEMORYPATH_H

#include "nsINetUtil.h"
#include "nsString.h"

namespace vemto::webserver {

// Every escaped spelling of a path in one form: decoded, then escaped again
// for a URL's directory part (space as "%20", non-ASCII as its UTF-8
// escapes, "%" as "%25"), with ";" as "%3B". When the network utility
// fails, the path stays as it was.
void NormalizeMemoryPath(nsINetUtil* netUtil, nsAString& path);

bool IsDirectoryKey(const nsAString& key);
// The key's parent directory up to and including its "/" (empty for a
// key at the top, which needs no parent).
nsString ParentKey(const nsAString& key);
// The key's last segment, a directory's with its final "/".
nsString LeafOfKey(const nsAString& key);
// Whether `key` lies directly in the directory `path` (the empty path is
// the mount point).
bool IsDirectChild(const nsAString& key, const nsAString& path);

}  // namespace vemto::webserver

#endif
