// One preference store seen from two host processes. The player owns the
// store and its file; the web-server process keeps a mirror: it reads
// locally, sends every write to the owner, and takes the owner's changes.
// The platform's channel between the processes plugs into these hooks.
#ifndef VEMTO_PREFSHARING_H
#define VEMTO_PREFSHARING_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  Change = 11,    // `writes` (of the kinds SetUser to ClearUserBranch), then Save: one change
};
struct PrefWrite {
  PrefWriteKind kind = PrefWriteKind::SetUser;
  std::string name;
  std::optional<PrefValue> value;
  std::vector<PrefWrite> writes = {};  // of a Change, in order
};

// The writes a change is made of; the others (a save, a load, a reset) go
// on their own.
inline bool PartOfAChange(PrefWriteKind kind) {
  return kind >= PrefWriteKind::SetUser && kind <= PrefWriteKind::ClearUserBranch;
}

class PrefStore;

// ---- one change of several writes
// What a scope's thread writes is in force only once the scope ends: until
// then that thread alone reads it, while every other thread (a getter, the
// login check), a save of another thread and the other process see the
// values in force before, and observers are told at the end, of what
// differs then. A write of another thread, and in the mirror the owner's
// state, of a name the change wrote is in force at once (read, told and
// shared) while the change goes on reading its own. A change is kept or
// put back before its scope ends, so that only a kept one is ever seen.
// One such change at a time: a scope begun while another thread's is under
// way waits for its end (at most ChangeBound()); one that gave up hides
// nothing (Hides()).
// While a scope lives on a thread of the mirror, the writes the thread makes
// are made in the mirror at once (so the thread reads them) and kept back;
// the save that ends the change takes them to the owner with it, as one
// Change, which the owner applies and saves whole (or not at all: a failed
// write or save puts back every name the change touched) and answers once.
// What is kept back without a save (a change that changed nothing, or one
// put back) is never sent. A scope opened inside another on the same
// thread joins it.
class ChangeScope {
 public:
  ChangeScope();
  ~ChangeScope();
  ChangeScope(const ChangeScope&) = delete;
  ChangeScope& operator=(const ChangeScope&) = delete;

  // Whether the thread's writes are hidden until the scope ends (false
  // when another thread's change outlasted the wait, or without a store).
  bool Hides() const;
  // Puts the change back whole, when this scope began it and hides it:
  // each name it wrote is again as it is in force now, which a write of
  // another thread or the owner's word since the change began may have
  // set, never as the change found it, and nothing of it is sent. False
  // when the scope cannot (it joined another, or hides nothing): the
  // caller puts back name by name.
  bool PutBack();

 private:
  std::vector<PrefWrite> mWrites;
  bool mOpened = false;
  std::shared_ptr<PrefStore> mStore;  // whose change this scope hides
};

// ---- reads that belong together
// While a scope lives on a thread, the thread reads every name as the
// values in force stood at its first read, so that a change put in force
// meanwhile is seen whole or not at all (a getter of several values never
// answers a mix of two changes). A change the thread makes reads its own
// writes; once it ends, and after ReadAnew (which the lock of changes
// calls when it is taken), the next read takes the values in force then.
// A scope opened inside another joins it.
class ReadScope {
 public:
  ReadScope();
  ~ReadScope();
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;
};
void ReadAnew();

// ---- the owner
// From now on `listener` is told the state of every name a write touched,
// in the order of the writes, while the store's lock is held (it must not
// use preferences itself); before this returns it is told every name that
// holds a user value or a lock. An empty function stops it.
void SharePrefChanges(std::function<void(const PrefState&)> listener);
// Runs a write that the other process asked for, as the same write here.
// A Change runs whole, one at a time, and never while the store is saved
// at the owner's stop, so that a stop saves a change whole or not at all.
nsresult ApplyPrefWrite(const PrefWrite& write);
// Runs a Change of the other process as ApplyPrefWrite does, but once its
// writes and save succeeded (NS_OK, or NS_ERROR_FILE_REPLACED_UNFLUSHED) it
// is still seen by the calling thread alone while `decide` is told that
// result and answers whether the change is put in force: when it is, the
// other process and observers are told, `*inForce` is set and the save's
// result answered; when not, it is put back, never seen, and saved again,
// and that save's result is the answer. A change that failed is put back
// and its failure answered without `decide`.
nsresult RunHeldPrefChange(const std::vector<PrefWrite>& writes,
                           const std::function<bool(nsresult saved)>& decide, bool* inForce);

// ---- the mirror
// How long a change of the mirror waits for the owner's answer before it
// is withdrawn, and for the change under way before it gives up (changing
// nothing): a change withdrawn waits for the owner's word however long.
std::chrono::milliseconds ChangeBound();
// From now on every write of this process goes to `forwarder` instead of
// the store, which answers once the owner's result is in the mirror. An
// empty function makes writes local again.
void ForwardPrefWrites(std::function<nsresult(const PrefWrite&)> forwarder);
// Takes the owner's state of one name; observers are told as for a local
// change.
void ApplyPrefState(const PrefState& state);

}  // namespace vemto::prefs

#endif
