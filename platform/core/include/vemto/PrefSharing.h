// One preference store seen from two host processes. The player owns the
// store and its file; the web-server process keeps a mirror: it reads
// locally, sends every write to the owner, and takes the owner's changes.
// The platform's channel between the processes plugs into these hooks.
#ifndef VEMTO_PREFSHARING_H
#define VEMTO_PREFSHARING_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "nscore.h"
#include "vemto/PrefValue.h"

namespace vemto::prefs {

// Everything the store holds for one name; no values and no lock means the
// name is gone.
struct PrefState {
  std::string name;
  std::optional<PrefValue> defaultValue;
  std::optional<PrefValue> userValue;
  bool locked = false;
};

// A write asked of the owner, as the preference interfaces express them.
enum class PrefWriteKind : uint8_t {
  SetUser = 1,     // `value` as the user value of `name`
  SetDefault = 2,  // `value` as the default value of `name`
  ClearUser = 3,
  Lock = 4,
  Unlock = 5,
  DeleteBranch = 6,  // `name` is the branch
  ClearUserBranch = 7,
  Save = 8,  // the profile's preference file
  ReadUserFile = 9,
  ResetAll = 10,  // every value dropped, the defaults read again
};
struct PrefWrite {
  PrefWriteKind kind = PrefWriteKind::SetUser;
  std::string name;
  std::optional<PrefValue> value;
};

// ---- the owner
// From now on `listener` is told the state of every name a write touched,
// in the order of the writes, while the store's lock is held (it must not
// use preferences itself); before this returns it is told every name that
// holds a user value or a lock. An empty function stops it.
void SharePrefChanges(std::function<void(const PrefState&)> listener);
// Runs a write that the other process asked for, as the same write here.
nsresult ApplyPrefWrite(const PrefWrite& write);

// ---- the mirror
// From now on every write of this process goes to `forwarder` instead of
// the store, which answers once the owner's result is in the mirror. An
// empty function makes writes local again.
void ForwardPrefWrites(std::function<nsresult(const PrefWrite&)> forwarder);
// Takes the owner's state of one name; observers are told as for a local
// change.
void ApplyPrefState(const PrefState& state);

}  // namespace vemto::prefs

#endif
