/*
 * Adapts the nsIPrefBranch interface to a shared PrefStore. Calls check their pointers, prefix the
 * given name with the branch's root and forward to the store, which holds the values. Typed reads
 * and writes also pass the layer, default or user, that was fixed at construction. Locking,
 * clearing, deleting and observing take no layer, so they do the same on a default branch as on a
 * user branch with the same root.
 */
#include "prefs/PrefBranch.h"

#include <cstring>
#include <utility>

#include "nsError.h"
#include "nsMemory.h"

namespace vemto::prefs {

NS_IMPL_ISUPPORTS(PrefBranch, nsIPrefBranch)

PrefBranch::PrefBranch(std::shared_ptr<PrefStore> store, std::string root, bool defaultValues)
    : mStore(std::move(store)), mRoot(std::move(root)), mDefaultValues(defaultValues) {}

// Shared body of the typed getters. `type` and T must name the same kind of value, because
// std::get throws when the value holds another alternative. On failure `*result` keeps its old
// content.
template <class T>
nsresult PrefBranch::GetValue(const char* name, PrefType type, T* result) {
  // The name must be checked before FullName, which appends it to a std::string and cannot take
  // null.
  if (!name || !result) return NS_ERROR_INVALID_ARG;
  PrefValue value;
  nsresult rv = mStore->Get(FullName(name), type, ValueLayer(), &value);
  if (NS_FAILED(rv)) return rv;
  *result = std::get<T>(value);
  return NS_OK;
}

NS_IMETHODIMP PrefBranch::GetRoot(char** aRoot) {
  if (!aRoot) return NS_ERROR_INVALID_ARG;
  *aRoot = NS_strdup(mRoot.c_str());
  // The root is returned as a copy the caller must free; an empty root gives an empty string, not
  // null.
  return *aRoot ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP PrefBranch::GetPrefType(const char* aName, int32_t* _retval) {
  // The store's type is passed on as its plain number, so PrefType's numeric values are visible to
  // callers of this interface.
  if (!aName || !_retval) return NS_ERROR_INVALID_ARG;
  *_retval = int32_t(mStore->GetType(FullName(aName), ValueLayer()));
  return NS_OK;
}

NS_IMETHODIMP PrefBranch::GetBoolPref(const char* aName, bool* _retval) {
  return GetValue(aName, PrefType::Bool, _retval);
}

NS_IMETHODIMP PrefBranch::GetIntPref(const char* aName, int32_t* _retval) {
  return GetValue(aName, PrefType::Int, _retval);
}

NS_IMETHODIMP PrefBranch::GetCharPref(const char* aName, char** _retval) {
  // GetValue sees only the address of the local `text`, so the caller's pointer has to be checked
  // here.
  if (!_retval) return NS_ERROR_INVALID_ARG;
  std::string text;
  nsresult rv = GetValue(aName, PrefType::String, &text);
  if (NS_FAILED(rv)) return rv;
  *_retval = NS_strdup(text.c_str());
  return *_retval ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP PrefBranch::SetBoolPref(const char* aName, bool aValue) {
  if (!aName) return NS_ERROR_INVALID_ARG;
  return mStore->Set(FullName(aName), PrefValue(aValue), ValueLayer());
}

NS_IMETHODIMP PrefBranch::SetIntPref(const char* aName, int32_t aValue) {
  if (!aName) return NS_ERROR_INVALID_ARG;
  return mStore->Set(FullName(aName), PrefValue(aValue), ValueLayer());
}

NS_IMETHODIMP PrefBranch::SetCharPref(const char* aName, const char* aValue) {
  if (!aName || !aValue) return NS_ERROR_INVALID_ARG;
  // The explicit std::string makes the value a text; a bare const char* could convert to bool
  // instead.
  return mStore->Set(FullName(aName), PrefValue(std::string(aValue)), ValueLayer());
}

NS_IMETHODIMP PrefBranch::ClearUserPref(const char* aName) {
  if (!aName) return NS_ERROR_INVALID_ARG;
  // Clears the user value even when this branch reads and writes defaults.
  return mStore->ClearUserValue(FullName(aName));
}

NS_IMETHODIMP PrefBranch::LockPref(const char* aName) {
  if (!aName) return NS_ERROR_INVALID_ARG;
  return mStore->SetLocked(FullName(aName), true);
}

NS_IMETHODIMP PrefBranch::UnlockPref(const char* aName) {
  if (!aName) return NS_ERROR_INVALID_ARG;
  return mStore->SetLocked(FullName(aName), false);
}

NS_IMETHODIMP PrefBranch::PrefIsLocked(const char* aName, bool* _retval) {
  if (!aName || !_retval) return NS_ERROR_INVALID_ARG;
  *_retval = mStore->IsLocked(FullName(aName));
  return NS_OK;
}

NS_IMETHODIMP PrefBranch::PrefHasUserValue(const char* aName, bool* _retval) {
  if (!aName || !_retval) return NS_ERROR_INVALID_ARG;
  *_retval = mStore->HasUserValue(FullName(aName));
  return NS_OK;
}

NS_IMETHODIMP PrefBranch::DeleteBranch(const char* aStartingAt) {
  if (!aStartingAt) return NS_ERROR_INVALID_ARG;
  // The prefix is root plus argument with no dot added: root "a." and argument "b" give "a.b". An
  // empty argument covers the whole branch.
  return mStore->DeleteBranch(FullName(aStartingAt));
}

NS_IMETHODIMP PrefBranch::ResetBranch(const char* aStartingAt) {
  if (!aStartingAt) return NS_ERROR_INVALID_ARG;
  // Takes the same prefix as DeleteBranch but clears only user values.
  return mStore->ClearUserValuesInBranch(FullName(aStartingAt));
}

// Names come back relative to this branch's root (on the root branch that is
// the full name), so each can be handed straight back to this branch.
NS_IMETHODIMP PrefBranch::GetChildList(const char* aStartingAt, uint32_t* aCount, char*** _retval) {
  if (!aStartingAt || !_retval) return NS_ERROR_INVALID_ARG;
  *_retval = nullptr;
  // The count is optional, and it stays 0 on a failure because the real number is stored only
  // after the copies have succeeded.
  if (aCount) *aCount = 0;
  std::vector<std::string> names = mStore->NamesStartingWith(FullName(aStartingAt));
  // Never a null array, even when empty: callers free it unconditionally.
  auto** list = static_cast<char**>(NS_Alloc(sizeof(char*) * (names.empty() ? 1 : names.size())));
  if (!list) return NS_ERROR_OUT_OF_MEMORY;
  for (size_t i = 0; i < names.size(); ++i) {
    // The names start with the root, since the search prefix did, so skipping its length is in
    // range: root "a.b." turns "a.b.c" into "c".
    list[i] = NS_strdup(names[i].c_str() + mRoot.size());
    if (!list[i]) {
      // Exactly `i` entries have been filled at this point; those and the array itself are
      // released.
      NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(i, list);
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  if (aCount) *aCount = uint32_t(names.size());
  *_retval = list;
  return NS_OK;
}

NS_IMETHODIMP PrefBranch::AddObserver(const char* aDomain, nsIObserver* aObserver, bool aHoldWeak) {
  if (!aDomain || !aObserver) return NS_ERROR_INVALID_ARG;
  // The branch passes itself along with the full domain, and RemoveObserver passes the same
  // pointer for the same branch.
  return mStore->AddObserver(FullName(aDomain), aObserver, aHoldWeak,
                             static_cast<nsIPrefBranch*>(this));
}

NS_IMETHODIMP PrefBranch::RemoveObserver(const char* aDomain, nsIObserver* aObserver) {
  if (!aDomain || !aObserver) return NS_ERROR_INVALID_ARG;
  return mStore->RemoveObserver(FullName(aDomain), aObserver, static_cast<nsIPrefBranch*>(this));
}

}  // namespace vemto::prefs
