// A change of preferences that is kept whole or not at all: what the names
// it touches held before is remembered, and when a write of the change or
// the save of the preference file fails, every name it wrote is put back
// (user value, default value and lock) as the values in force stand then
// (what another writer, or in the web-server process the player, set
// meanwhile stays; a change inside another puts back what it remembered),
// so that the live values match the file again and an error answer means
// "nothing changed". The file is saved only when a remembered name's value
// changed.
//
// Every change of the process is one unit: a change holds one lock, shared
// by all of them, from its making (before it reads what it will write) to
// its answer, so that no change sees, saves or puts back the values of
// another one half done, and a change that finds its values in force finds
// them on disk (or is the one that saves them). Until its answer only its
// own thread reads what it wrote: the others (getters, the login check,
// observers) see the values in force, and a change put back was never seen
// (prefs::ChangeScope). In the web-server process the change crosses to
// the player whole, with its save.
#ifndef VEMTO_PREFCHANGE_H
#define VEMTO_PREFCHANGE_H

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "vemto/PrefSharing.h"
#include "vemto/PrefValue.h"

namespace vemto {

class PrefChange {
 public:
  // `prefs` is the root branch of the preference service that saves.
  explicit PrefChange(nsIPrefBranch* prefs);

  // The lock every change holds, for a change of the store that is no
  // PrefChange of its own (a lock or an unlock of a name). Recursive: a
  // change may be made while another of the same thread is under way.
  static std::unique_lock<std::recursive_timed_mutex> HoldChanges();
  // As HoldChanges, for a change a remote caller asked for: in the
  // web-server process, whose change under way may wait for the player's
  // word however long its save takes, the lock is not held (and the
  // change must not begin) when it could not be taken within
  // prefs::ChangeBound(), so that writers queued behind it are answered
  // and hold no worker of the server.
  static std::unique_lock<std::recursive_timed_mutex> HoldChangesForCaller();
  // How many threads wait now for the lock of changes: what shows that a
  // change, a reader of what it decides on included, waits for the one
  // under way.
  static int Waiting();

  // Remembers `name` as it is now; a name already remembered keeps its
  // first state.
  void Remember(const char* name);
  // Remembers every name of the branch (as deleteBranch and resetBranch
  // take it).
  void RememberBranch(const char* branch);

  // The end of the change; `applied` is the result of its writes. A
  // failure is put back and answered. Otherwise the preference file is
  // saved when a remembered name changed, or when an earlier save left the
  // file not known to be on disk (and the save's failure is put back and
  // answered), and NS_OK is the answer. A save that failed with the new
  // file in place (NS_ERROR_FILE_REPLACED_UNFLUSHED) is not put back: the
  // values stay as the next start reads them, and that is the answer.
  nsresult Keep(nsresult applied);

  // Whether a remembered name holds another state than it held.
  bool Changed() const;

 private:
  struct State {
    std::optional<vemto::prefs::PrefValue> userValue;
    std::optional<vemto::prefs::PrefValue> defaultValue;
    bool locked = false;
    bool operator==(const State&) const = default;
  };
  State Read(const char* name) const;
  void PutBack(const std::string& name, const State& state);

  // First: taken before anything is read, let go after the answer.
  std::unique_lock<std::recursive_timed_mutex> mHeld;
  vemto::prefs::ChangeScope mScope;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCOMPtr<nsIPrefBranch> mDefaults;
  std::vector<std::pair<std::string, State>> mBefore;
};

}  // namespace vemto

#endif
