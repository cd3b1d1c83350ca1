#include "vemto/PrefChange.h"

#include <algorithm>
#include <atomic>

#include "nsError.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "vemto/DurableFile.h"
#include "vemto/HostEnvironment.h"

namespace vemto {

namespace {

using vemto::prefs::PrefValue;

std::optional<PrefValue> ValueOf(nsIPrefBranch* branch, const char* name) {
  // Built in place: one optional, filled by the type the name holds.
  std::optional<PrefValue> result;
  int32_t type = nsIPrefBranch::PREF_INVALID;
  if (!branch || NS_FAILED(branch->GetPrefType(name, &type))) return result;
  if (type == nsIPrefBranch::PREF_BOOL) {
    bool value = false;
    if (NS_SUCCEEDED(branch->GetBoolPref(name, &value)))
      result.emplace(std::in_place_index<0>, value);
  } else if (type == nsIPrefBranch::PREF_INT) {
    int32_t value = 0;
    if (NS_SUCCEEDED(branch->GetIntPref(name, &value)))
      result.emplace(std::in_place_index<1>, value);
  } else if (type == nsIPrefBranch::PREF_STRING) {
    char* value = nullptr;
    if (NS_SUCCEEDED(branch->GetCharPref(name, &value)) && value) {
      result.emplace(std::in_place_index<2>, value);
      NS_Free(value);
    }
  }
  return result;
}

nsresult WriteValue(nsIPrefBranch* branch, const char* name, const PrefValue& value) {
  if (const bool* flag = std::get_if<bool>(&value)) return branch->SetBoolPref(name, *flag);
  if (const int32_t* number = std::get_if<int32_t>(&value))
    return branch->SetIntPref(name, *number);
  return branch->SetCharPref(name, std::get<std::string>(value).c_str());
}

std::recursive_timed_mutex& ChangeLock() {
  static auto* lock = new std::recursive_timed_mutex();  // outlives static destructors
  return *lock;
}

// Under the change lock: the last save left prefs.js holding the values in
// memory without knowing them on disk, so that a change finding its values
// in force must still save them before it answers.
bool gFileUnflushed = false;

std::atomic<int> gWaiting{0};

}  // namespace

std::unique_lock<std::recursive_timed_mutex> PrefChange::HoldChanges() {
  std::unique_lock<std::recursive_timed_mutex> held(ChangeLock(), std::try_to_lock);
  if (!held) {
    ++gWaiting;
    held.lock();
    --gWaiting;
  }
  // What the holder reads to decide its writes is what the last change
  // kept, not what its caller's reads pinned before it waited.
  vemto::prefs::ReadAnew();
  return held;
}

std::unique_lock<std::recursive_timed_mutex> PrefChange::HoldChangesForCaller() {
  if (!vemto::GetHostEnvironment().userPrefsFromPlayer) return HoldChanges();
  std::unique_lock<std::recursive_timed_mutex> held(ChangeLock(), std::try_to_lock);
  if (held) {
    vemto::prefs::ReadAnew();
    return held;
  }
  ++gWaiting;
  (void)held.try_lock_for(vemto::prefs::ChangeBound());
  --gWaiting;
  if (held) vemto::prefs::ReadAnew();
  return held;
}

int PrefChange::Waiting() { return gWaiting.load(); }

PrefChange::PrefChange(nsIPrefBranch* prefs) : mHeld(HoldChanges()), mPrefs(prefs) {
  if (nsCOMPtr<nsIPrefService> service = do_QueryInterface(prefs))
    (void)service->GetDefaultBranch("", getter_AddRefs(mDefaults));
}

PrefChange::State PrefChange::Read(const char* name) const {
  State state;
  bool hasUser = false;
  if (NS_SUCCEEDED(mPrefs->PrefHasUserValue(name, &hasUser)) && hasUser)
    state.userValue = ValueOf(mPrefs, name);
  state.defaultValue = ValueOf(mDefaults, name);
  bool locked = false;
  state.locked = NS_SUCCEEDED(mPrefs->PrefIsLocked(name, &locked)) && locked;
  return state;
}

void PrefChange::Remember(const char* name) {
  if (!name || !mPrefs) return;
  if (std::any_of(mBefore.begin(), mBefore.end(),
                  [&](const auto& held) { return held.first == name; }))
    return;
  mBefore.emplace_back(name, Read(name));
}

void PrefChange::RememberBranch(const char* branch) {
  if (!branch || !mPrefs) return;
  uint32_t count = 0;
  char** names = nullptr;
  if (NS_FAILED(mPrefs->GetChildList(branch, &count, &names))) return;
  for (uint32_t i = 0; i < count; ++i) {
    Remember(names[i]);
    NS_Free(names[i]);
  }
  NS_Free(names);
}

bool PrefChange::Changed() const {
  return std::any_of(mBefore.begin(), mBefore.end(),
                     [&](const auto& held) { return !(Read(held.first.c_str()) == held.second); });
}

// In the order a store takes them: the default value, the user value
// (before a lock would refuse it), then the lock.
void PrefChange::PutBack(const std::string& name, const State& state) {
  const char* key = name.c_str();
  const State now = Read(key);
  if (now == state) return;
  if (now.locked && (!state.locked || now.userValue != state.userValue))
    (void)mPrefs->UnlockPref(key);
  // No change of these adds a default value; one may remove it.
  if (state.defaultValue && now.defaultValue != state.defaultValue && mDefaults)
    (void)WriteValue(mDefaults, key, *state.defaultValue);
  if (state.userValue) {
    (void)WriteValue(mPrefs, key, *state.userValue);
  } else {
    (void)mPrefs->ClearUserPref(key);
  }
  if (state.locked) (void)mPrefs->LockPref(key);
}

nsresult PrefChange::Keep(nsresult applied) {
  if (!mPrefs) return NS_FAILED(applied) ? applied : NS_ERROR_FAILURE;
  nsresult rv = applied;
  if (NS_SUCCEEDED(rv)) {
    if (!Changed() && !gFileUnflushed) return NS_OK;
    nsCOMPtr<nsIPrefService> service = do_QueryInterface(mPrefs);
    rv = service ? service->SavePrefFile(nullptr) : NS_ERROR_FAILURE;
    if (NS_SUCCEEDED(rv)) {
      gFileUnflushed = false;
      return NS_OK;
    }
    if (rv == NS_ERROR_FILE_REPLACED_UNFLUSHED) gFileUnflushed = true;
    // The file holds the change and its old content could not be put
    // back: the values stay as the next start will read them.
    if (rv == NS_ERROR_FILE_REPLACED_UNFLUSHED) return rv;
  }
  // The whole change, as the values in force stand now: what another
  // thread or the player wrote meanwhile stays. A change inside another
  // puts back its own names.
  if (mScope.PutBack()) return rv;
  for (const auto& [name, state] : mBefore) PutBack(name, state);
  return rv;
}

}  // namespace vemto
