// Copies and moves of a storage's files and directories onto their
// destinations, each made durable before it is answered. What a transfer
// replaces is kept (SetAside::Keep) until the whole change that needed the
// transfer is made: the caller discards it then, or withdraws the transfer
// and so puts it back. A step that fails undoes the transfer itself, the
// old destination back in place.
#ifndef IO_FILE_TRANSFER_H
#define IO_FILE_TRANSFER_H

#include <memory>

#include "io/transaction/SetAside.h"
#include "nsIFile.h"

namespace vemto::webserver {

enum class TransferKind { kCopy, kMove };

// Copies or moves `aSource` (a directory with its contents) to the place
// `aTarget` names, in the storage whose root is `aTargetRoot`: it is
// renamed into place relative to its folder opened from that root with no
// link followed, so a folder of the path swapped for a link meanwhile
// refuses the change (NS_ERROR_FILE_ACCESS_DENIED) instead of leading it
// out of the storage. `aTemporaryDirectory` is the target storage's (may
// be null). On success `aReplaced` holds what was at `aTarget`, if
// anything.
nsresult Transfer(nsIFile* aSource, nsIFile* aTarget, TransferKind aHow, nsIFile* aTargetRoot,
                  nsIFile* aTemporaryDirectory, std::unique_ptr<SetAside>& aReplaced);

// Takes back a copy that `Transfer` made at `aTarget`, durably, and puts
// what it replaced back.
nsresult WithdrawCopy(nsIFile* aTarget, nsIFile* aTemporaryDirectory,
                      std::unique_ptr<SetAside>& aReplaced);

}  // namespace vemto::webserver

#endif
