// One change of a path at a time, in this process. A request that changes
// the storage tree holds every path it changes (both ends of a copy or a
// move) from before it looks at them until it is answered; another request
// that changes one of those paths, or a path above or below one, waits
// until the hold ends. Without it two changes of one destination could both
// find it as it was and both answer success while only one of them is
// there, and the source of the other is gone.
//
// A request takes all its paths at once, so no two requests ever wait on
// each other.
#ifndef HTTPENGINE_WEBDAV_CHANGEHOLD_H
#define HTTPENGINE_WEBDAV_CHANGEHOLD_H

#include <initializer_list>
#include <vector>

#include "nsString.h"

namespace vemto::httpengine {

class ChangeHold {
 public:
  // Waits until no other hold covers one of `paths` (request paths; a
  // final "/" does not count; "/" covers the whole tree), then holds them.
  explicit ChangeHold(std::initializer_list<nsString> paths);
  ~ChangeHold();
  ChangeHold(const ChangeHold&) = delete;
  ChangeHold& operator=(const ChangeHold&) = delete;

  // Whether `first` and `second` are one path or one holds the other.
  static bool Overlap(const nsAString& first, const nsAString& second);

 private:
  std::vector<nsString> mPaths;
};

}  // namespace vemto::httpengine

#endif
