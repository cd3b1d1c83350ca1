// One change of a path at a time, in this process. A request that changes
// the storage tree holds every path it changes (both ends of a copy or a
// move) from before it looks at them until it is answered; another request
// that changes one of those paths, or a path above or below one, waits
// until the hold ends. Without it two changes of one destination could both
// find it as it was and both answer success while only one of them is
// there, and the source of the other is gone.
//
// A path is held both as the request names it and by every key of what it
// reaches on the disk (DiskKeys in StorageNativePath.h, the keys the lock
// table files locks by), so two storages over one folder, two mounts of
// one folder, or a storage over a folder of another's, hold each other's
// changes off too, and so do a change of a folder and one of what a file
// system mounted inside it holds.
//
// A request takes all its paths at once, so no two requests ever wait on
// each other. A hold taken inside another of the same thread (one request)
// waits for other threads' holds only: on paths within the outer one, it
// waits for no one.
#ifndef HTTPENGINE_WEBDAV_CHANGEHOLD_H
#define HTTPENGINE_WEBDAV_CHANGEHOLD_H

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "nsString.h"

namespace vemto::httpengine {

// A path a change holds: the request path (a final "/" does not count; "/"
// covers the whole tree) and, for a storage on the local disk, the key of
// what it reaches there (empty otherwise) and its other keys (its
// spellings on the file systems mounted above its own).
struct HeldPath {
  nsString path;
  nsString disk;
  std::vector<nsString> otherDisks = {};
};

class ChangeHold {
 public:
  // Waits until no other hold covers one of `paths`, then holds them.
  explicit ChangeHold(std::initializer_list<HeldPath> paths);
  ~ChangeHold();
  ChangeHold(const ChangeHold&) = delete;
  ChangeHold& operator=(const ChangeHold&) = delete;

  // How many holds are being taken now (each waits while another covers
  // one of its paths, if only for a moment): a test that starts a change
  // beside another waits on it.
  static size_t Waiting();

  // Whether `first` and `second` are one path or one holds the other.
  static bool Overlap(const nsAString& first, const nsAString& second);
  // The same for held paths: as requested or on the disk, under any of
  // their keys.
  static bool Overlap(const HeldPath& first, const HeldPath& second);

 private:
  std::vector<HeldPath> mPaths;
};

}  // namespace vemto::httpengine

#endif
