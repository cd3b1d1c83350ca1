/*
 * Answers preference reads as if one change had already been applied, without writing to the
 * store. The typed getters go through Read to ValueAfter, which asks ValueInStoreAfter first and
 * falls back on the start's defaults only in the view of the next start. ValueInStoreAfter uses
 * Touches to separate names the change leaves alone, read straight from mPrefs, from those whose
 * outcome it works out by the store's rules. The change is fixed at construction but the store is
 * not copied, so a later write to the store shows through the view.
 */
#include "module/nsWebserverPrefsAfterChange.h"

#include <cstdlib>
#include <utility>

#include "module/StartDefaults.h"
#include "module/nsWebserverSecretPrefs.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsVariantErrors.h"

using vemto::prefs::PrefType;
using vemto::prefs::PrefValue;
using vemto::prefs::TypeOf;

namespace vemto::webserver {

// Asks for the type first and then calls the one getter that fits it. aValue is written only on
// success, so a caller's earlier value survives a false return.
bool ReadPrefValue(nsIPrefBranch* aBranch, const char* aName, PrefValue& aValue) {
  int32_t type = nsIPrefBranch::PREF_INVALID;
  if (!aBranch || NS_FAILED(aBranch->GetPrefType(aName, &type))) return false;
  switch (type) {
    case nsIPrefBranch::PREF_BOOL: {
      bool flag = false;
      if (NS_FAILED(aBranch->GetBoolPref(aName, &flag))) return false;
      aValue.emplace<bool>(flag);
      return true;
    }
    case nsIPrefBranch::PREF_INT: {
      int32_t number = 0;
      if (NS_FAILED(aBranch->GetIntPref(aName, &number))) return false;
      aValue.emplace<int32_t>(number);
      return true;
    }
    case nsIPrefBranch::PREF_STRING: {
      char* text = nullptr;
      if (NS_FAILED(aBranch->GetCharPref(aName, &text)) || !text) return false;
      // The string handed out by GetCharPref belongs to this function: it is copied into aValue
      // and then freed.
      aValue.emplace<std::string>(text);
      free(text);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace vemto::webserver

using vemto::webserver::ReadPrefValue;

// The view answers for nsIPrefBranch but not for nsIPrefService, so a view built on top of another
// view would find no default branch.
NS_IMPL_ISUPPORTS(nsWebserverPrefsAfterChange, nsIPrefBranch)

nsWebserverPrefsAfterChange::nsWebserverPrefsAfterChange(nsIPrefBranch* aPrefs, Change aChange,
                                                         std::string aName, PrefValue aValue)
    : nsWebserverPrefsAfterChange(aPrefs, aChange, std::move(aName), std::move(aValue), false) {}

nsWebserverPrefsAfterChange::nsWebserverPrefsAfterChange(nsIPrefBranch* aPrefs, Change aChange,
                                                         std::string aName, PrefValue aValue,
                                                         bool aAtNextStart)
    : mPrefs(aPrefs),
      mChange(aChange),
      mName(std::move(aName)),
      mValue(std::move(aValue)),
      mAtNextStart(aAtNextStart) {
  // When aPrefs is not also the preference service, mDefaults stays null; ReadPrefValue then
  // returns false for it, and a cleared or reset name reads as having no value.
  if (nsCOMPtr<nsIPrefService> service = do_QueryInterface(aPrefs))
    (void)service->GetDefaultBranch("", getter_AddRefs(mDefaults));
}

RefPtr<nsWebserverPrefsAfterChange> nsWebserverPrefsAfterChange::AtNextStart(nsIPrefBranch* aPrefs,
                                                                             Change aChange,
                                                                             std::string aName,
                                                                             PrefValue aValue) {
  // A branch deleted now has only its defaults at the next start, as one
  // reset now.
  if (aChange == Change::DeleteBranch) aChange = Change::ResetBranch;
  return new nsWebserverPrefsAfterChange(aPrefs, aChange, std::move(aName), std::move(aValue),
                                         true);
}

// Set and ClearUser name one preference and match it exactly: a Set of "a.port" leaves "a.port.x"
// alone. For the remaining changes, ResetBranch and DeleteBranch, mName is a branch and the names
// in it are touched.
bool nsWebserverPrefsAfterChange::Touches(const std::string& aName) const {
  switch (mChange) {
    case Change::Set:
    case Change::ClearUser:
      return aName == mName;
    case Change::None:
      return false;
    default:
      return vemto::webserver::InBranch(aName, mName);
  }
}

bool nsWebserverPrefsAfterChange::ValueAfter(const char* aName, PrefValue& aValue) const {
  // The store's answer comes first, so a start default never hides a value that is still there.
  // The fallback also serves names outside the change, such as those of a branch deleted earlier
  // in the run.
  if (ValueInStoreAfter(aName, aValue)) return true;
  return mAtNextStart && vemto::webserver::ReadStartDefault(aName, aValue);
}

bool nsWebserverPrefsAfterChange::ValueInStoreAfter(const char* aName, PrefValue& aValue) const {
  if (!Touches(aName)) return ReadPrefValue(mPrefs, aName, aValue);
  // Deletion is decided before the lock is looked at, so a locked name in the branch loses its
  // value too.
  if (mChange == Change::DeleteBranch) return false;
  bool locked = false;
  // Set, ClearUser and ResetBranch leave a locked name with the value it has now. If the lock
  // cannot be read, the name counts as unlocked.
  if (NS_SUCCEEDED(mPrefs->PrefIsLocked(aName, &locked)) && locked)
    return ReadPrefValue(mPrefs, aName, aValue);
  if (mChange != Change::Set) return ReadPrefValue(mDefaults, aName, aValue);
  // On a type mismatch aValue already holds the current value, which stays in effect. With int 80
  // in the store, setting the string "8080" still reads 80, while setting int 8080 reads 8080. A
  // name without a value takes the new one whatever its type.
  if (ReadPrefValue(mPrefs, aName, aValue) && TypeOf(aValue) != TypeOf(mValue)) return true;
  aValue = mValue;
  return true;
}

// Because a missing value and one of another type both fail here, the getters may call std::get
// after success without it throwing.
nsresult nsWebserverPrefsAfterChange::Read(const char* aName, PrefType aType,
                                           PrefValue& aValue) const {
  if (!aName) return NS_ERROR_INVALID_ARG;
  if (!ValueAfter(aName, aValue) || TypeOf(aValue) != aType) return NS_ERROR_UNEXPECTED;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverPrefsAfterChange::GetRoot(char** aRoot) { return mPrefs->GetRoot(aRoot); }

// A name without a value is no error here: it answers NS_OK with PREF_INVALID, whereas the typed
// getters fail. The cast needs PrefType's numbers to equal the PREF_ constants.
NS_IMETHODIMP nsWebserverPrefsAfterChange::GetPrefType(const char* aName, int32_t* aType) {
  if (!aName || !aType) return NS_ERROR_INVALID_ARG;
  PrefValue value;
  *aType = ValueAfter(aName, value) ? int32_t(TypeOf(value)) : nsIPrefBranch::PREF_INVALID;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverPrefsAfterChange::GetBoolPref(const char* aName, bool* aValue) {
  if (!aValue) return NS_ERROR_INVALID_ARG;
  PrefValue value;
  nsresult rv = Read(aName, PrefType::Bool, value);
  if (NS_SUCCEEDED(rv)) *aValue = std::get<bool>(value);
  return rv;
}

NS_IMETHODIMP nsWebserverPrefsAfterChange::GetCharPref(const char* aName, char** aValue) {
  if (!aValue) return NS_ERROR_INVALID_ARG;
  PrefValue value;
  // The value lives in a local variant, so the caller gets a copy of its own and has to free it.
  nsresult rv = Read(aName, PrefType::String, value);
  if (NS_FAILED(rv)) return rv;
  *aValue = NS_strdup(std::get<std::string>(value).c_str());
  return *aValue ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP nsWebserverPrefsAfterChange::GetIntPref(const char* aName, int32_t* aValue) {
  if (!aValue) return NS_ERROR_INVALID_ARG;
  PrefValue value;
  nsresult rv = Read(aName, PrefType::Int, value);
  if (NS_SUCCEEDED(rv)) *aValue = std::get<int32_t>(value);
  return rv;
}

// No kind of Change locks or unlocks a name, so the store's answer holds after the change as well.
NS_IMETHODIMP nsWebserverPrefsAfterChange::PrefIsLocked(const char* aName, bool* aLocked) {
  return mPrefs->PrefIsLocked(aName, aLocked);
}

NS_IMETHODIMP nsWebserverPrefsAfterChange::PrefHasUserValue(const char* aName, bool* aHasValue) {
  if (!aName || !aHasValue) return NS_ERROR_INVALID_ARG;
  nsresult rv = mPrefs->PrefHasUserValue(aName, aHasValue);
  if (NS_FAILED(rv) || !Touches(aName)) return rv;
  bool locked = false;
  if (NS_SUCCEEDED(mPrefs->PrefIsLocked(aName, &locked)) && locked) return NS_OK;
  if (mChange != Change::Set) {
    *aHasValue = false;
  } else {
    // A Set leaves a user value if there was one already, if the name had no value, or if the
    // types agree. Over a default of int 80 without a user value, int 8080 gives true and the
    // string "8080" gives false.
    PrefValue now;
    *aHasValue = *aHasValue || !ReadPrefValue(mPrefs, aName, now) || TypeOf(now) == TypeOf(mValue);
  }
  return NS_OK;
}

// What a check needs is the values; the names of a branch are not a view's.
NS_IMETHODIMP nsWebserverPrefsAfterChange::GetChildList(const char*, uint32_t*, char***) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

// A view changes nothing.
NS_IMETHODIMP nsWebserverPrefsAfterChange::SetBoolPref(const char*, bool) {
  return NS_ERROR_OBJECT_IS_IMMUTABLE;
}
NS_IMETHODIMP nsWebserverPrefsAfterChange::SetCharPref(const char*, const char*) {
  return NS_ERROR_OBJECT_IS_IMMUTABLE;
}
NS_IMETHODIMP nsWebserverPrefsAfterChange::SetIntPref(const char*, int32_t) {
  return NS_ERROR_OBJECT_IS_IMMUTABLE;
}
NS_IMETHODIMP nsWebserverPrefsAfterChange::ClearUserPref(const char*) {
  return NS_ERROR_OBJECT_IS_IMMUTABLE;
}
NS_IMETHODIMP nsWebserverPrefsAfterChange::LockPref(const char*) {
  return NS_ERROR_OBJECT_IS_IMMUTABLE;
}
NS_IMETHODIMP nsWebserverPrefsAfterChange::UnlockPref(const char*) {
  return NS_ERROR_OBJECT_IS_IMMUTABLE;
}
NS_IMETHODIMP nsWebserverPrefsAfterChange::DeleteBranch(const char*) {
  return NS_ERROR_OBJECT_IS_IMMUTABLE;
}
NS_IMETHODIMP nsWebserverPrefsAfterChange::ResetBranch(const char*) {
  return NS_ERROR_OBJECT_IS_IMMUTABLE;
}
// Failing, rather than returning NS_OK, tells a caller that no notification will come through this
// view.
NS_IMETHODIMP nsWebserverPrefsAfterChange::AddObserver(const char*, nsIObserver*, bool) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsWebserverPrefsAfterChange::RemoveObserver(const char*, nsIObserver*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
