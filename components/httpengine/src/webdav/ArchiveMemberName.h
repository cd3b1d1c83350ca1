// The names of an uploaded archive's members as paths below the folder it
// is unpacked into. Archives come from clients: a name must not leave that
// folder, whatever separators, dots or bytes it is spelt with.
#ifndef HTTPENGINE_WEBDAV_ARCHIVEMEMBERNAME_H
#define HTTPENGINE_WEBDAV_ARCHIVEMEMBERNAME_H

#include "nsString.h"

namespace vemto::httpengine {

enum class MemberName {
  Accept,
  Skip,    // names nothing: empty, or only "." and empty segments
  Refuse,  // absolute, a ".." segment, a backslash, a control character,
           // a drive letter, or not UTF-8
};

// `relative` becomes the name without "." and empty segments, ending in "/"
// when the name names a directory; it never begins with "/".
MemberName NormaliseMemberName(const nsACString& name, nsAString& relative);

}  // namespace vemto::httpengine

#endif
