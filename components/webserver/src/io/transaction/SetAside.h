// A file or directory moved out of the way while a change removes or
// replaces it, and the hidden names a change gives what is on its way into
// or out of place. One rename takes a file or directory away whole, and a
// crash at any point leaves the path either as it was or as the change
// made it.
//
// What is set aside is held with its record on its own file system, so
// that the record lasts as long as what it describes: in the storage's
// temporary directory when that is on the same file system,
//
//   <temporary>/<unique>.aside/origin   where it came from (a native path)
//   <temporary>/<unique>.aside/held     the file or directory itself (for
//                                       Keep: a second link to a file
//                                       that stays in place)
//
// and otherwise (another file system, or another mount of the same one,
// which no rename or link crosses) beside itself, under a hidden name
// (listings skip it, requests cannot reach it):
//
//   <folder>/.<unique>.aside.webserverpartial/origin   its name in <folder>
//   <folder>/.<unique>.aside.webserverpartial/held
//
// Each record is synced before the rename it guards. When the change is
// done the record forgets its origin first, then goes; when it fails, what
// it holds goes back unless something took its place. A put-back that
// fails keeps its record. At start-up (SettleAll, SettleStorage) a record
// that still knows its origin, and whose origin nothing took in the
// meantime, is put back, and every other one is removed.
//
// A file or directory copied into place from another file system is filled
// under a hidden name beside its destination
// (.<unique>.copy.webserverpartial), and what a removal takes away for good
// is renamed out of its place first (<temporary>/<unique>.gone, or
// .<unique>.gone.webserverpartial beside itself). Every unique name holds
// the process's number, a random number of its run and a counter: no two
// changes share one, and start-up (SettleStorage) removes the hidden names
// that another run left, in the whole storage.
#ifndef IO_TRANSACTION_SETASIDE_H
#define IO_TRANSACTION_SETASIDE_H

#include <memory>
#include <string>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsString.h"

namespace vemto::webserver {

class SetAside {
 public:
  // Moves `aTarget` into a new record (see above). When the record cannot
  // be written nothing is touched: NS_ERROR_FILE_NO_DEVICE_SPACE for a full
  // disk, another failure otherwise; NS_ERROR_FILE_NOT_FOUND when there is
  // no target.
  static nsresult Make(nsIFile* aTemporaryDirectory, nsIFile* aTarget,
                       std::unique_ptr<SetAside>& aResult);
  // Keeps what is at the native path `aTarget` while a change renames
  // something over it, in a new record (see above): a file stays in place
  // and the record holds a second link to it, so that its path is never
  // empty; a directory, a file to be replaced by a directory
  // (`aForDirectory`: no rename puts one over a file), or a file on a file
  // system without hard links moves into the record. Once the change has moved the
  // new one out again, Restore() puts the old one back; Discard() lets it
  // go when the change is whole. Nothing there: NS_OK and no record. When
  // the record cannot be written nothing is touched.
  // `aTemporaryDirectory` may be null.
  static nsresult Keep(nsIFile* aTemporaryDirectory, const nsACString& aTarget, bool aForDirectory,
                       std::unique_ptr<SetAside>& aResult);
  // Removes `aTarget` (a directory with its contents) for good, as one step:
  // one rename takes it out of its place, which needs no room on the disk,
  // and once that is on the disk it is removed. When the rename cannot be
  // made durable it is undone and the failure returned.
  // `aTemporaryDirectory` may be null. With `aWhole`, a removal that can
  // never take everything (another mount in it, an entry it may not
  // remove) puts what is left back in its place and answers the failure;
  // one that fails otherwise is finished at the next start.
  static nsresult TakeAway(nsIFile* aTemporaryDirectory, nsIFile* aTarget, bool aWhole = false);
  // A new hidden name beside `aTarget` for a file or directory on its way
  // into place there ("copy"), unique to the caller.
  static nsresult NewHiddenSibling(nsIFile* aTarget, const char* aKind, nsIFile** aResult);
  // Such a hidden name alone, for use in a folder held open.
  static std::string NewHiddenLeaf(const char* aKind);

  // The records of a temporary directory, at start-up: put back or removed.
  static void SettleAll(nsIFile* aTemporaryDirectory);
  // The hidden names that changes of other processes left anywhere in the
  // storage over `aBase`: records put back or removed, the rest removed.
  static void SettleStorage(nsIFile* aBase);

  // A record that is neither discarded nor restored is discarded.
  ~SetAside();
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;

  // The change went through: what was set aside goes for good.
  void Discard();
  // The change failed: what was set aside goes back when nothing took its
  // place, and is discarded otherwise. False when it could not go back:
  // the record stays for the next start-up.
  bool Restore();
  // As Restore(), into the origin's folder open as `aFolder` (reached with
  // no link followed): a link a local process put in place of a folder of
  // the origin's path since never takes the old one outside.
  bool RestoreIn(int aFolder);

 private:
  explicit SetAside(const nsACString& aRecord) : mRecord(aRecord) {}

  nsCString mRecord;  // the record's native path; empty once settled
};

}  // namespace vemto::webserver

#endif
