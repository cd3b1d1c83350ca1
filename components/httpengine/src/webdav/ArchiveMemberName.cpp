#include "webdav/ArchiveMemberName.h"

#include "nsReadableUtils.h"
#include "nsUTF8Utils.h"
#include "vemto/ZipUtils.h"

namespace vemto::httpengine {

MemberName NormaliseMemberName(const nsACString& aName, nsAString& aRelative) {
  aRelative.Truncate();
  if (aName.IsEmpty()) return MemberName::Skip;
  // The platform's check refuses absolute names, ".." and controls; a
  // backslash is refused outright, since an archive made on another system
  // means a separator by it and the storage would take it as a name.
  if (!vemto::zip::IsSafeMemberName(aName) || aName.FindChar('\\') != kNotFound ||
      aName.FindChar('\x7f') != kNotFound ||
      !UTF8Utils::IsValidUTF8(aName.BeginReading(), aName.Length())) {
    return MemberName::Refuse;
  }
  nsAutoCString joined;
  const char* const end = aName.EndReading();
  const char* segment = aName.BeginReading();
  for (const char* p = segment; p <= end; ++p) {
    if (p != end && *p != '/') continue;
    const nsDependentCSubstring piece(segment, p);
    if (!piece.IsEmpty() && !piece.EqualsLiteral(".")) {
      if (!joined.IsEmpty()) joined.Append('/');
      joined.Append(piece);
    }
    segment = p + 1;
  }
  if (joined.IsEmpty()) return MemberName::Skip;
  if (aName.Last() == '/') joined.Append('/');
  CopyUTF8toUTF16(joined, aRelative);
  return MemberName::Accept;
}

}  // namespace vemto::httpengine
