// A file or directory moved out of the way, into its storage's temporary
// directory, while a change removes or replaces it. One rename takes it
// away whole, and a crash at any point leaves the path either as it was
// or as the change made it:
//
//   <temporary>/<unique>.aside/origin   where it came from (a native path)
//   <temporary>/<unique>.aside/held     the file or directory itself
//
// When the change is done the record forgets its origin first, then goes;
// at start-up (SettleAll) a record that still knows its origin, and whose
// origin nothing took in the meantime, is put back, and every other one is
// removed.
//
// A file being copied into place from another file system is recorded the
// same way (<unique>.partial naming it), so that start-up removes it.
#ifndef IO_TRANSACTION_SETASIDE_H
#define IO_TRANSACTION_SETASIDE_H

#include <memory>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsString.h"

namespace vemto::webserver {

class SetAside {
 public:
  // Moves `aTarget` into a new record in `aTemporaryDirectory`.
  // NS_ERROR_NOT_AVAILABLE when one rename cannot do it (another file
  // system): the caller removes the target in place instead.
  static nsresult Make(nsIFile* aTemporaryDirectory, nsIFile* aTarget,
                       std::unique_ptr<SetAside>& aResult);
  // The records of a temporary directory, at start-up: put back or removed.
  static void SettleAll(nsIFile* aTemporaryDirectory);

  // Records `aPartial` (a file about to be filled beside its destination)
  // in `aTemporaryDirectory`; the record goes with the returned holder.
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
