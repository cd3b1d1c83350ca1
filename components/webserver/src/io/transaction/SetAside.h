// A file or directory moved out of the way, into its storage's temporary
// directory, while a change removes or replaces it. One rename takes it
// away whole, and a crash at any point leaves the path either as it was
// or as the change made it:
//
//   <temporary>/<unique>.aside/origin   where it came from (a native path)
//   <temporary>/<unique>.aside/held     the file or directory itself
//
// Where the temporary directory is on another file system, the file or
// directory goes to a hidden sibling instead (a name ending in the partial
// suffix, which listings skip and requests cannot reach), and the record
// names it:
//
//   <temporary>/<unique>.aside/held-at  the sibling's native path
//
// When the change is done the record forgets its origin first, then goes;
// at start-up (SettleAll) a record that still knows its origin, and whose
// origin nothing took in the meantime, is put back, and every other one is
// removed.
//
// A file or directory being copied into place from another file system is
// recorded the same way (<unique>.partial naming it), so that start-up
// removes it. What a removal takes away for good is renamed out of its place
// first (<temporary>/<unique>.gone, or a hidden sibling recorded as a
// partial one), so that a crash leaves it whole or gone, and start-up
// removes what is left of it.
#ifndef IO_TRANSACTION_SETASIDE_H
#define IO_TRANSACTION_SETASIDE_H

#include <memory>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsString.h"

namespace vemto::webserver {

class SetAside {
 public:
  // Moves `aTarget` into a new record in `aTemporaryDirectory` (or beside
  // itself, see above). When the record cannot be written nothing is
  // touched: NS_ERROR_FILE_NO_DEVICE_SPACE for a full disk, another failure
  // otherwise; NS_ERROR_FILE_NOT_FOUND when there is no target.
  static nsresult Make(nsIFile* aTemporaryDirectory, nsIFile* aTarget,
                       std::unique_ptr<SetAside>& aResult);
  // Removes `aTarget` (a directory with its contents) for good, as one step:
  // one rename takes it out of its place, which needs no room on the disk,
  // then it is removed. `aTemporaryDirectory` may be null.
  static nsresult TakeAway(nsIFile* aTemporaryDirectory, nsIFile* aTarget);
  // The records of a temporary directory, at start-up: put back or removed.
  static void SettleAll(nsIFile* aTemporaryDirectory);

  // Records `aPartial` (a file or directory about to be filled beside its
  // destination, or taken out of its place for good) in
  // `aTemporaryDirectory`; the record goes with the returned holder.
  static std::unique_ptr<SetAside> RecordPartial(nsIFile* aTemporaryDirectory, nsIFile* aPartial);

  // A record that is neither discarded nor restored is discarded.
  ~SetAside();
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;

  // The change went through: what was set aside goes for good.
  void Discard();
  // The change failed: what was set aside goes back when nothing took its
  // place, and is discarded otherwise.
  void Restore();

 private:
  explicit SetAside(const nsACString& aRecord) : mRecord(aRecord) {}

  nsCString mRecord;  // the record's native path; empty once settled
};

}  // namespace vemto::webserver

#endif
