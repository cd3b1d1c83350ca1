// Checks for code that writes zip members to disk. The zip reader lists
// members under the names the archive gives them, hostile ones included.
#ifndef VEMTO_ZIPUTILS_H
#define VEMTO_ZIPUTILS_H

#include "nsStringFwd.h"

namespace vemto::zip {

// Whether a member name stays inside the folder it is extracted to: not
// empty, not absolute ("/x", "\x", "C:x"), no ".." component (with "/" or "\"
// as separator) and no NUL or other control character.
bool IsSafeMemberName(const nsACString& name);

}  // namespace vemto::zip

#endif
