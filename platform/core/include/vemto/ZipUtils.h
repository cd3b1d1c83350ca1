// Checks for code that takes zip archives from outside: the zip reader lists
// members under the names the archive gives them, hostile ones included, and
// finds an archive's directory through whichever end record it meets.
#ifndef VEMTO_ZIPUTILS_H
#define VEMTO_ZIPUTILS_H

#include <cstdint>
#include <vector>

#include "nsStringFwd.h"
#include "nscore.h"

namespace vemto::zip {

// Whether a member name stays inside the folder it is extracted to: not
// empty, not absolute ("/x", "\x", "C:x"), no ".." component (with "/" or "\"
// as separator) and no NUL or other control character.
bool IsSafeMemberName(const nsACString& name);

// An end-of-central-directory record: where it begins in the file, and what
// it declares.
struct EndRecord {
  // Its fixed part; the comment follows.
  static constexpr uint64_t kSize = 22;
  uint64_t start = 0;
  uint64_t members = 0;
  uint64_t directorySize = 0;
  uint64_t directoryOffset = 0;
  uint64_t commentSize = 0;
};

// Every end record a reader might take from the zip file of `aFileSize`
// bytes open on `aDescriptor`: those in its last 22 + 65,535 bytes (as far
// back as a reader searches) whose comment ends within the file, the nearest
// the end first. NS_OK (with none when there is none), what the system's
// error makes of a failed read, or NS_ERROR_FAILURE when the file is
// shorter than `aFileSize`.
nsresult FindEndRecords(int aDescriptor, uint64_t aFileSize, std::vector<EndRecord>* aRecords);

}  // namespace vemto::zip

#endif
