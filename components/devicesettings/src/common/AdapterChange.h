// A setter's change of the device's adapters that takes several writes,
// kept whole or not at all: the writes made while it lives are held back
// and put in place together by Keep, so that a kill or a failed write never
// leaves half of them in force. It is a change of the process like any
// change of preferences (vemto::PrefChange): from its making to its end no
// other change runs, so a setter makes it before it reads what its writes
// depend on (a mask's stored key). In the web-server process a change that
// cannot begin within the wait for the player (the one under way waiting
// for the player's word on its withdrawal) does nothing: every setter asks
// Begun() first and answers its failure before it reads or writes.
#ifndef DEVICESETTINGS_COMMON_ADAPTERCHANGE_H
#define DEVICESETTINGS_COMMON_ADAPTERCHANGE_H

#include <mutex>

#include "nsCOMPtr.h"
#include "nsISystemChange.h"

namespace vemto::devicesettings {

class AdapterChange {
 public:
  // Begins the change on this thread; a platform without changes of
  // several writes takes each write as it comes.
  AdapterChange();
  // NS_OK when the change began; else the caller's answer, with nothing
  // read or written (not kept: NS_ERROR_PREFS_OWNER_GONE).
  [[nodiscard]] nsresult Begun() const;
  ~AdapterChange();
  AdapterChange(const AdapterChange&) = delete;
  AdapterChange& operator=(const AdapterChange&) = delete;

  // The end of the change; aApplied is the result of its writes. A failure
  // drops them all and is the answer; else what putting them in place
  // answers. A change that never began answers as Begun.
  nsresult Keep(nsresult aApplied);

 private:
  // First: taken before anything is read, let go after the end.
  std::unique_lock<std::recursive_timed_mutex> mHeld;
  nsCOMPtr<nsISystemChange> mChange;
};

}  // namespace vemto::devicesettings

#endif
