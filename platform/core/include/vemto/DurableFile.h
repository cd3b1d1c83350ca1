// Replacing a small file so that a kill or a power cut leaves the old
// content or the new one whole, and once the call has answered, the new one:
// the preference file, the platform's state files, the kept host name.
#ifndef VEMTO_DURABLEFILE_H
#define VEMTO_DURABLEFILE_H

#include <sys/types.h>

#include <string>

#include "nsError.h"
#include "nscore.h"

// A replacement that failed after its rename, with the old content not put
// back: the file holds the new content, but it is not known to be on disk.
#define NS_ERROR_FILE_REPLACED_UNFLUSHED NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_FILES, 0x40)

namespace vemto {

// The file a replacement of `path` writes: `path` itself, or, when `path` is
// a link that leads to a regular file, that file (its links and folders
// resolved), so that the link stays and what it leads to gets the new
// content. A link that leads nowhere (a missing file, a loop) is itself
// what is replaced. Empty, with errno set, when `path` is a link to
// something that is no regular file (a folder, a device, a FIFO) or that
// cannot be looked at: no replacement writes there.
std::string ReplacedFile(const std::string& path);

// Writes a temporary file beside `path` with `mode`, flushes it to disk,
// renames it over `path` and flushes the folder, so that the rename itself
// is on disk when this answers NS_OK. On failure `path` holds its old
// content (or is absent, as it was) and the temporary files are removed: a
// failed flush of the folder puts the old content back, as the new one is
// not known to be kept. A full disk answers NS_ERROR_FILE_NO_DEVICE_SPACE;
// other failures are the device's own (NS_ERROR_FAILURE and the like),
// never a denied access. When the old content cannot be put back either,
// `path` holds the new content, not known to be on disk:
// NS_ERROR_FILE_REPLACED_UNFLUSHED, and the caller keeps the new content as
// what the next start reads; so too on a file system without hard links,
// where the old content cannot be kept for a put-back. `path` is the link's end when it is a link
// (`ReplacedFile`): the temporary file and the rename are beside that end,
// and a link to no regular file is refused (NS_ERROR_FAILURE) before
// anything is written.
nsresult ReplaceFileDurably(const std::string& path, const std::string& content,
                            mode_t mode = 0600);

// Removes the temporary files that replacements of `path` (beside the file
// a link there leads to, too) left behind when the process died mid-write. Only for start-up,
// before anything writes `path`.
void RemoveStaleReplacements(const std::string& path);
// The same for every file of the folder `dir` that is replaced this way
// (beside the file each of its links leads to, too).
void RemoveStaleReplacementsIn(const std::string& dir);

}  // namespace vemto

#endif
