// Takes away the folders a failed unpack made, where they are empty, the
// deepest first: each is removed relative to the folder it lies in, which
// is reached by one step up from the folder removed before when that lay in
// it (a chain of new folders, each inside the one before), so the kernel
// walks one name per folder instead of its whole path: a chain of n folders
// costs n names, not n squared. A folder that cannot be removed (something
// was written into it meanwhile) stays, and so do the folders above it.
#ifndef WEBDAV_FOLDERTAKEAWAY_H
#define WEBDAV_FOLDERTAKEAWAY_H

#include <vector>

#include "nsString.h"

namespace vemto::httpengine {

// `aFolders`: native paths without a final "/", each listed after every
// folder inside it.
void TakeAwayEmptyFolders(const std::vector<nsCString>& aFolders);

}  // namespace vemto::httpengine

#endif
