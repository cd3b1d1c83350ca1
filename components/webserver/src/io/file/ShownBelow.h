// What a storage below shows of a directory that a writable storage holds
// too: the members the writable one neither holds itself nor hides behind
// a deletion marker. The tree shows the directory as both together, so a
// copy or move of it carries those members along.
#ifndef IO_FILE_SHOWNBELOW_H
#define IO_FILE_SHOWNBELOW_H

#include <vector>

#include "nsCOMPtr.h"
#include "nsIFile.h"

namespace vemto::webserver {

// Copies into `aTarget` each member of `aBelow` (the directory in the
// storage below) that `aAbove` (the writable storage's directory) neither
// holds nor hides, into subdirectories both hold as well. `aTarget` is
// `aAbove` itself or a copy of it, in the storage whose root is
// `aTargetRoot`; each member copied is durable at once and noted in
// `aMade`, also when a later one fails.
nsresult CopyShownBelow(nsIFile* aBelow, nsIFile* aAbove, nsIFile* aTarget, nsIFile* aTargetRoot,
                        nsIFile* aTemporaryDirectory, std::vector<nsCOMPtr<nsIFile>>& aMade);

// Removes, durably and latest first, what CopyShownBelow made, for a change
// that then failed.
void TakeBackShownBelow(nsIFile* aTemporaryDirectory, std::vector<nsCOMPtr<nsIFile>>& aMade);

}  // namespace vemto::webserver

#endif
