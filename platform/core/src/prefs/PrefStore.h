// The one preference store of the process: default and user values by full
// name, lock flags, prefix observers, and the files they come from and go to.
// Every method may be called from any thread.
#ifndef VEMTO_PREFSTORE_H
#define VEMTO_PREFSTORE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsIWeakReference.h"
#include "vemto/PrefSharing.h"
#include "vemto/PrefValue.h"

namespace vemto::prefs {

enum class Layer { Default, User };

class PrefStore : public std::enable_shared_from_this<PrefStore> {
 public:
  // The largest preference file that is read or written: a save of more
  // answers NS_ERROR_FILE_NO_DEVICE_SPACE and writes nothing.
  static constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

  // ---- reads (Layer::User means the value in effect: user, else default)
  // NS_ERROR_UNEXPECTED when the name has no such value or another type.
  nsresult Get(const std::string& name, PrefType type, Layer layer, PrefValue* out) const;
  PrefType GetType(const std::string& name, Layer layer) const;
  bool HasUserValue(const std::string& name) const;
  bool IsLocked(const std::string& name) const;
  // Full names (with a value) that begin with `prefix`, character for character.
  std::vector<std::string> NamesStartingWith(const std::string& prefix) const;

  // ---- writes; each notifies the observers of every name whose value in
  // effect changed. A value of another type than the stored one fails with
  // NS_ERROR_UNEXPECTED; user values of a locked name cannot change. In
  // the mirror, a write sent to the owner answers the owner's result.
  nsresult Set(const std::string& name, const PrefValue& value, Layer layer);
  nsresult ClearUserValue(const std::string& name);
  nsresult SetLocked(const std::string& name, bool locked);
  // A branch is `name` itself and the names under `name.`; a branch given
  // with its trailing dot (or empty) is a plain prefix. So "a.http" never
  // reaches "a.https".
  nsresult DeleteBranch(const std::string& branch);
  nsresult ClearUserValuesInBranch(const std::string& branch);
  nsresult DropAllValues();

  // ---- files. Malformed lines are reported on stderr as
  // "<file>:<line>: <reason>" (the first ten of a file, then their count)
  // and skipped.
  void LoadDefaultsFolder(const std::string& folder);  // every *.js, in name order
  // Replaces the user values with those of the file; a missing file leaves
  // none. Its pref() and sticky_pref() statements are user values too, so
  // that a save keeps them. A file this starts from the defaults for
  // (empty, a link to nothing, without one statement) is named in a WARN
  // line; one read in part (a statement not taken) is kept aside whole by
  // the first save before it writes the file anew.
  nsresult LoadUserFile(const std::string& path);
  // When the file was read in part and cannot be kept aside, it stays as it
  // was: NS_ERROR_FILE_NO_DEVICE_SPACE for a full disk, else
  // NS_ERROR_FAILURE (a storage failure, never a denied access).
  nsresult SaveUserFile(const std::string& path);
  // A file the load could not read is kept aside by the start; until the
  // start says it was, the first save keeps it aside itself or is refused.
  void UnreadFileKeptAside(const std::string& path);
  // True when a user value changed since the last load or save.
  bool HasUnsavedChanges() const;

  // ---- observers: told "nsPref:changed" with `subject` and the full name
  // whenever a name starting with `domain` changes, on the main thread.
  nsresult AddObserver(const std::string& domain, nsIObserver* observer, bool holdWeak,
                       nsISupports* subject);
  nsresult RemoveObserver(const std::string& domain, nsIObserver* observer, nsISupports* subject);

  // ---- the other host process (vemto/PrefSharing.h). The listener is told
  // each touched name's state under the lock, in write order; it is first
  // told every name with a user value or a lock. With a forwarder, the
  // writes above (not the defaults files) go to it instead of the store.
  void SetChangeListener(std::function<void(const PrefState&)> listener);
  void SetWriteForwarder(std::function<nsresult(const PrefWrite&)> forwarder);
  // The owner's state of one name, notified like a local change.
  void ApplyState(const PrefState& state);

  // ---- a change in force only once kept (ChangeScope). While the thread
  // that began it has not ended it, its writes are seen by that thread
  // alone: every other thread reads, and every save of another thread
  // writes, the values the names held before, and observers and the other
  // process are told nothing of them. EndChange puts them in force at once
  // (telling observers and the other process what differs). One change at
  // a time: BeginChange waits while another thread's is under way (at
  // most prefs::ChangeBound()), and answers false, hiding nothing, when
  // that one has not ended by then or the store is closed.
  bool BeginChange();
  // True when the change ended kept and a save of another thread wrote the
  // file without it after its own save began: the file must be saved again.
  bool EndChange();
  // Puts back every name the calling thread's change wrote as it is in
  // force now (a write of another thread or of the other process since the
  // change began included), telling the other process its state; the
  // change holds no write afterwards.
  void PutBackChange();
  // How many threads wait in BeginChange.
  int ChangesWaiting() const;
  // How many saves of a thread other than the change's own were made while
  // a change was under way: each wrote the values in force, without the
  // change's, over a file its own save may have written.
  uint64_t SavesBesideAChange() const;

  // Drops values, observers and undelivered notifications (at shutdown).
  void Close();

 private:
  struct Entry {
    std::optional<PrefValue> defaultValue;
    std::optional<PrefValue> userValue;
    bool locked = false;
    const PrefValue* InEffect() const {
      return userValue ? &*userValue : defaultValue ? &*defaultValue : nullptr;
    }
    bool Empty() const { return !defaultValue && !userValue && !locked; }
  };
  struct Registration {
    std::string domain;
    nsCOMPtr<nsIObserver> strong;
    nsCOMPtr<nsIWeakReference> weak;
    nsISupports* identity;  // for RemoveObserver; never dereferenced
    nsCOMPtr<nsISupports> subject;
  };
  using Snapshot = std::optional<PrefValue>;
  using Values = std::map<std::string, Entry>;

  // Under mLock: whether the calling thread makes the change under way.
  bool MakesChange() const;
  // Under mLock: `name` as the calling thread sees it (its pinned values
  // within a ReadScope, the values in force, or its own change's), or null.
  const Entry* Visible(const std::string& name) const;
  // Under mLock: every value in force, shared by the readers that pin it.
  std::shared_ptr<const Values> InForce() const;
  // Under mLock, before the calling thread's change writes `name`: keeps
  // what it holds in force.
  void Hide(const std::string& name);
  // Under mLock: runs `write`, which writes `name` in mPrefs and tells of
  // it as any write does, on the value in force. For a thread other than
  // the change's own, a name the change under way wrote is written in its
  // committed entry kept aside (in force at once, told and shared), while
  // the change goes on reading its own: a change put back then finds what
  // is in force now, not what it found.
  template <typename Write>
  nsresult OnValueInForce(const std::string& name, Write&& write);
  // Under mLock: the names within `branch` that the calling thread writes
  // (the change's own entries for its thread, else those in force) whose
  // entry passes `take`.
  template <typename Take>
  std::vector<std::string> NamesToWrite(const std::string& branch, Take&& take) const;
  // Under mLock: erases every value and the lock of each of `names`.
  void EraseUnderLock(const std::vector<std::string>& names);

  // Under mLock: the value in effect before a change, and after it the
  // queueing of a notification if it differs (empty entries are erased).
  Snapshot Before(const std::string& name) const;
  void After(const std::string& name, const Snapshot& before);
  nsresult SetUnderLock(const std::string& name, const PrefValue& value, Layer layer,
                        bool fromFile);
  nsresult LoadFile(const std::string& path, bool replaceUserValues);
  nsresult LoadFileUnnotified(const std::string& path, bool replaceUserValues);

  // Under mLock: tells the listener the state of `name`.
  void Share(const std::string& name) const;
  // The forwarder's result for `write` when writes are forwarded.
  std::optional<nsresult> Forwarded(const PrefWrite& write) const;

  // Outside mLock: delivers the queued notifications now when on the main
  // thread, else makes sure a delivery is posted to it.
  void Notify();
  void DeliverPending();

  std::mutex mFileLock;  // one load or save at a time, so an older save never lands last
  // Under mFileLock: the user file the last load read only in part, kept
  // aside before anything is saved over it; empty once it is.
  std::string mReadInPart;
  mutable std::mutex mLock;
  std::map<std::string, Entry> mPrefs;  // ordered: child lists and saving go by name
  // The change under way: its thread, and what the names it wrote hold in
  // force (none: no entry). mPrefs holds its writes.
  std::optional<std::thread::id> mChangeThread;
  std::map<std::string, std::optional<Entry>> mHidden;
  std::vector<std::string> mHiddenOrder;  // its names in the order written: observers are told so
  mutable std::shared_ptr<const Values> mInForce;  // null once stale
  std::condition_variable mChangeEnded;            // the change under way ended
  int mChangesWaiting = 0;
  uint64_t mSavesBeside = 0;
  // mSavesBeside as the change's latest own save that wrote the file began.
  std::optional<uint64_t> mChangeSavedAt;
  bool mClosed = false;
  std::vector<Registration> mObservers;
  std::deque<std::string> mPending;  // changed names, in write order
  bool mDeliveryPosted = false;
  uint64_t mUserGeneration = 0;                           // bumped by each user-value change
  uint64_t mSavedGeneration = 0;                          // the generation the file on disk holds
  std::function<void(const PrefState&)> mChangeListener;  // under mLock
  mutable std::mutex mForwarderLock;                      // never held while the forwarder runs
  std::function<nsresult(const PrefWrite&)> mWriteForwarder;
};

}  // namespace vemto::prefs

#endif
