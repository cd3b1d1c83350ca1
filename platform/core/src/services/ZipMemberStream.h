// The inflated bytes of one zip member as an input stream. It holds the
// archive itself, so it stays readable after the reader is closed or gone.
// Available inflates the next piece when none is at hand, so a member that
// cannot be inflated fails there before anything is read.
#ifndef VEMTO_ZIPMEMBERSTREAM_H
#define VEMTO_ZIPMEMBERSTREAM_H

#include "nsIInputStream.h"
#include "services/ZipArchive.h"

namespace vemto::zip {

nsresult NewMemberStream(ZipArchive* archive, const MemberInfo& member, nsIInputStream** result);

// Inflates the whole member and checks it (CRC and declared size).
nsresult TestMember(ZipArchive* archive, const MemberInfo& member);

}  // namespace vemto::zip

#endif
