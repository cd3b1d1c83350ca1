// Removing a folder with everything below it without leaving the tree it
// was asked for: nsIFile's recursive Remove and the folders a component
// deletes of its own (the radio hub's removed devices).
#ifndef VEMTO_TREEREMOVAL_H
#define VEMTO_TREEREMOVAL_H

#include "nsError.h"
#include "nscore.h"

namespace vemto {

// Lets a test fail a step of a removal: called with "unlink" or "rmdir"
// before each, it answers an errno value to fail the step with, or 0.
using RemovalStepFault = int (*)(const char* aStep);

// Removes the entry `aName` of the folder open as `aParent`, and when it is
// a folder, everything below it first. Nothing is followed: each entry is
// looked at and opened by descriptor relative to its folder, and a link is
// removed as a link, at every level. Nothing is entered on another mount
// than `aParent`'s (another file system, or a bind mount of the same one):
// such a folder stays whole, as do the folders above it, and the answer is
// NS_ERROR_FILE_ACCESS_DENIED. The other entries go all the same; the
// answer is the first failure. The walk keeps a fixed number of folders
// open and no call stack per level, so any depth can be removed. NS_OK
// when nothing is at `aName`.
nsresult RemoveEntryAt(int aParent, const char* aName, RemovalStepFault aFault = nullptr);

}  // namespace vemto

#endif
