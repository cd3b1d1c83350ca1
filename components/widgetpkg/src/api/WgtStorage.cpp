/*
 * Serves a widget's preferences to scripts from a sorted map, with each change checked against the
 * entry's writable flag. Lookups that find nothing fail instead of giving an empty value.
 */
#include "api/WgtStorage.h"

#include <iterator>

#include "vemto/ClassInfo.h"

namespace {

// The storage's class information has no class ID of its own.
constexpr nsCID kNoClassID = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

}  // namespace

NS_IMPL_CLASSINFO(WgtStorage, "WgtStorage", 0, kNoClassID, nsIWgtStorage, nsIDOMStorage)
NS_IMPL_ISUPPORTS_CI(WgtStorage, nsIWgtStorage, nsIDOMStorage)

NS_IMETHODIMP WgtStorage::GetLength(uint32_t* aLength) {
  if (!aLength) return NS_ERROR_NULL_POINTER;
  *aLength = uint32_t(mEntries.size());
  return NS_OK;
}

NS_IMETHODIMP WgtStorage::Key(uint32_t aIndex, nsAString& _retval) {
  // With two entries, indexes 0 and 1 pass and 2 fails; std::next must not walk past the end.
  if (aIndex >= mEntries.size()) return NS_ERROR_FAILURE;
  _retval = std::next(mEntries.begin(), aIndex)->first;
  return NS_OK;
}

NS_IMETHODIMP WgtStorage::GetItem(const nsAString& aName, nsAString& _retval) {
  auto it = mEntries.find(nsString(aName));
  if (it == mEntries.end()) return NS_ERROR_FAILURE;
  _retval = it->second.value;
  return NS_OK;
}

NS_IMETHODIMP WgtStorage::SetItem(const nsAString& aName, const nsAString& aValue) {
  // Inserts only when the name is new, and then as writable. Otherwise `it` points at the existing
  // entry, whose flag decides.
  auto [it, added] = mEntries.try_emplace(nsString(aName), WgtPreference{true, nsString(aValue)});
  if (added) return NS_OK;
  if (!it->second.writable) return NS_ERROR_FAILURE;
  it->second.value = aValue;
  return NS_OK;
}

NS_IMETHODIMP WgtStorage::RemoveItem(const nsAString& aName) {
  auto it = mEntries.find(nsString(aName));
  // A missing name and a read-only entry give the same failure.
  if (it == mEntries.end() || !it->second.writable) return NS_ERROR_FAILURE;
  mEntries.erase(it);
  return NS_OK;
}

NS_IMETHODIMP WgtStorage::Clear() { return NS_ERROR_NOT_IMPLEMENTED; }
