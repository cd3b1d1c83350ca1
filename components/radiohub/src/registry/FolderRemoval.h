// Removing device folders all or none, also across a kill: a device whose
// folder were half deleted would be dropped, or loaded with what is left,
// at the next start, while the call that removed it may have answered a
// failure and kept it listed.
//
// Each folder is first renamed into a hidden staging folder beside the
// device roots, which no loader reads; the staging folder is then renamed
// to its removed name, the one step that decides, and deleted. Before
// that step every folder can be moved back; after it the folders are gone
// from where anything looks for them. What a kill leaves is put right at
// the next start: a staging folder moved back, a removed one deleted.
#ifndef RADIOHUB_REGISTRY_FOLDERREMOVAL_H
#define RADIOHUB_REGISTRY_FOLDERREMOVAL_H

#include <vector>

#include "nsString.h"

namespace vemto::radiohub {

// The hidden folders under the profile root: the one staging folder, and
// the removed ones, ".removed-1" and on (one that cannot be deleted stays
// out of the way of the next removal).
inline constexpr char kRemovingFolder[] = "/usr/tarsilo/profile/ux2100/.removing";
inline constexpr char kRemovedPrefix[] = ".removed-";

// Removes the folders at the fixed paths `aFolders` (a device role's root,
// or a device's folder in one; those missing are no error) all or none.
// A failure up to the deciding rename moves every folder back and is the
// answer; a failure to delete after it is only logged, as the next start
// deletes what is left. NS_ERROR_INVALID_ARG for a path of no such form.
nsresult RemoveFoldersTogether(const std::vector<nsCString>& aFolders);

// Puts right what a removal cut short left: the folders of a staging
// folder back where they were (a failure when that cannot be done, as
// when a folder is there again), removed folders deleted (only logged
// when they cannot be). Called at start before the device roots are read,
// and before each removal.
nsresult FinishFolderRemoval();

}  // namespace vemto::radiohub

#endif
