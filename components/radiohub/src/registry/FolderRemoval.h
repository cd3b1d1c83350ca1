// Removing device folders all or none, also across a kill: a device whose
// folder were half deleted would be dropped, or loaded with what is left,
// at the next start, while the call that removed it may have answered a
// failure and kept it listed.
//
// Each removal renames its folders into a hidden staging folder of its own
// beside the device roots, which no loader reads; the staging folder is
// then renamed to a removed name, the one step that decides, and deleted.
// Before that step every folder can be moved back; after it the folders
// are gone from where anything looks for them. What a kill leaves is put
// right at the next start: a staging folder moved back, a removed one
// deleted, and what can be neither set aside under a name no removal uses,
// so that it never stands in the way of a later removal.
//
// Every folder is reached from the profile root by descriptor, never
// through a link at any level and never onto another file system: a link
// or a mount put among the hub's folders leads nothing out of its tree.
#ifndef RADIOHUB_REGISTRY_FOLDERREMOVAL_H
#define RADIOHUB_REGISTRY_FOLDERREMOVAL_H

#include <functional>
#include <vector>

#include "nsString.h"

namespace vemto::radiohub {

// The names of the hidden entries of the profile root: staging folders
// (".removing-1" and on; ".removing" alone is an older hub's), removed
// folders (".removed-1" and on) and leftovers set aside (".set-aside-1" and
// on, kept for someone to look at and never touched again).
inline constexpr char kRemovingPrefix[] = ".removing";
inline constexpr char kRemovedPrefix[] = ".removed-";
inline constexpr char kSetAsidePrefix[] = ".set-aside-";

// What a removal's caller decides together with it: run once every folder
// is staged and on storage, before the step that decides. Its failure
// moves every folder back and is the removal's answer.
using RemovalDecision = std::function<nsresult()>;

// Removes the folders at the fixed paths `aFolders` (a device role's root,
// or a device's folder in one; those missing are no error) all or none.
// A failure up to the deciding rename moves every folder back and is the
// answer; a failure to delete after it is only logged, as the next start
// deletes what is left. NS_ERROR_INVALID_ARG for a path of no such form.
//
// With `aDecision`, `aDecided` tells whether it ran and succeeded: once it
// did, the caller's change stands even when the removal then fails, the
// folders being back where they were for the caller's own record to finish
// at the next start.
nsresult RemoveFoldersTogether(const std::vector<nsCString>& aFolders,
                               const RemovalDecision& aDecision = {}, bool* aDecided = nullptr);

// Puts right what a removal cut short left: the folders of a staging
// folder back where they were, removed folders deleted (only logged when
// they cannot be). A staging folder whose folders cannot all go back (one
// is there again, it names no folder of the hub, a move fails), or an
// entry of a staging name that is no folder of the hub's, is set aside and
// logged once. A failure only when the profile root cannot be read.
// Called at start before the device roots are read, and before each
// removal.
nsresult FinishFolderRemoval();

namespace testing {
// Asked before each step that changes the profile tree ("mkdir", "rename",
// "unlink", "rmdir"): an errno fails the step with it, 0 lets it run.
// Null: every step runs.
using FolderStepFault = int (*)(const char* aStep);
void SetFolderStepFault(FolderStepFault aFault);
}  // namespace testing

}  // namespace vemto::radiohub

#endif
