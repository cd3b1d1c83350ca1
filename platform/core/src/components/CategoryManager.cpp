/*
 * Keeps named categories of name and value pairs behind one mutex and announces changes through
 * the observer service. The methods that change something do so in a locked scope and call Notify
 * after it, so an observer run directly on the main thread can call back into the manager without
 * deadlock. Enumerations build their list of names under the lock, so the enumerator is a snapshot
 * that later changes do not affect.
 */
#include "components/CategoryManager.h"

#include <algorithm>
#include <optional>
#include <string>

#include "nsArrayEnumerator.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsSupportsPrimitives.h"
#include "nsThreadUtils.h"
#include "vemto/FailureCodes.h"

namespace vemto::core {

NS_IMPL_ISUPPORTS(CategoryManager, nsICategoryManager)

CategoryManager::Entry* CategoryManager::FindEntry(Category& category, const char* name) {
  // A linear search, which AddCategoryEntry relies on to keep names unique within a category. The
  // pointer leads into the vector, so it is good only while mLock is held and until an entry is
  // added or erased.
  auto it = std::find_if(category.begin(), category.end(),
                         [&](const Entry& e) { return e.name == name; });
  return it == category.end() ? nullptr : &*it;
}

// Tells observers about a change: the subject is the entry name as an
// nsISupportsCString (none for a cleared category) and the data the
// category name. Observers hear it on the main thread, like every category
// notification of the host, whichever thread made the change.
void CategoryManager::Notify(const char* topic, const char* category, const char* entry) {
  // Category and entry are captured as copies because the lambda may run after the caller's
  // strings are gone. The topic stays a bare pointer, which works because callers pass string
  // literals.
  auto notify = [topic, category = std::string(category),
                 entry = entry ? std::optional<std::string>(entry) : std::nullopt] {
    // Looked up at delivery time on the main thread; without an observer service the notification
    // is dropped silently.
    nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1");
    if (!observers) return;
    nsCOMPtr<nsISupportsCString> subject;
    if (entry) subject = new nsSupportsCString(nsDependentCString(entry->c_str()));
    NS_ConvertUTF8toUTF16 data(category.c_str());
    observers->NotifyObservers(subject, topic, data.get());
  };
  if (NS_IsMainThread()) {
    notify();
    return;
  }
  // Refused only once the main thread has stopped, with its observers.
  (void)NS_DispatchToMainThread(NS_NewRunnableFunction("category notification", notify));
}

NS_IMETHODIMP CategoryManager::GetCategoryEntry(const char* aCategory, const char* aEntry,
                                                char** aResult) {
  if (!aCategory || !aEntry || !aResult) return NS_ERROR_INVALID_ARG;
  *aResult = nullptr;
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mCategories.find(aCategory);
  if (it == mCategories.end()) return NS_ERROR_NO_ENTRY;
  Entry* entry = FindEntry(it->second, aEntry);
  if (!entry) return NS_ERROR_NO_ENTRY;
  *aResult = NS_strdup(entry->value.c_str());
  // The caller owns the duplicate. It is made while the lock is held, since a replacement could
  // otherwise change the value during the copy.
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP CategoryManager::AddCategoryEntry(const char* aCategory, const char* aEntry,
                                                const char* aValue, bool /*aPersist*/,
                                                bool aReplace, char** aOldValue) {
  if (aOldValue) *aOldValue = nullptr;
  if (!aCategory || !aEntry || !aValue) return NS_ERROR_INVALID_ARG;
  {
    std::lock_guard<std::mutex> guard(mLock);
    // Creates the category if it is new; no entry can be found in it then, so it always receives
    // one below.
    Category& category = mCategories[aCategory];
    if (Entry* entry = FindEntry(category, aEntry)) {
      // Refusing a duplicate name changes nothing and sends no notification.
      if (!aReplace) return NS_ERROR_INVALID_ARG;
      // Must come before the assignment that overwrites the value. For a new entry the old value
      // stays null.
      if (aOldValue) *aOldValue = NS_strdup(entry->value.c_str());
      entry->value = aValue;
    } else {
      category.push_back(Entry{aEntry, aValue});
    }
  }
  Notify("xpcom-category-entry-added", aCategory, aEntry);
  return NS_OK;
}

NS_IMETHODIMP CategoryManager::DeleteCategoryEntry(const char* aCategory, const char* aEntry,
                                                   bool /*aPersist*/) {
  if (!aCategory || !aEntry) return NS_ERROR_INVALID_ARG;
  {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mCategories.find(aCategory);
    // Deleting something that is not there counts as success but notifies nobody.
    if (it == mCategories.end()) return NS_OK;
    auto& entries = it->second;
    auto e = std::find_if(entries.begin(), entries.end(),
                          [&](const Entry& x) { return x.name == aEntry; });
    if (e == entries.end()) return NS_OK;
    // Erasing the last entry leaves an empty category in the map. EnumerateCategories skips it,
    // while DeleteCategory still finds it and sends its notification.
    entries.erase(e);
  }
  Notify("xpcom-category-entry-removed", aCategory, aEntry);
  return NS_OK;
}

NS_IMETHODIMP CategoryManager::DeleteCategory(const char* aCategory) {
  if (!aCategory) return NS_ERROR_INVALID_ARG;
  bool existed;
  {
    std::lock_guard<std::mutex> guard(mLock);
    existed = mCategories.erase(aCategory) > 0;
  }
  if (existed) Notify("xpcom-category-cleared", aCategory, nullptr);
  return NS_OK;
}

NS_IMETHODIMP CategoryManager::EnumerateCategory(const char* aCategory,
                                                 nsISimpleEnumerator** aResult) {
  if (!aCategory || !aResult) return NS_ERROR_INVALID_ARG;
  std::vector<nsCOMPtr<nsISupports>> items;
  {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mCategories.find(aCategory);
    // An unknown category gives an empty enumerator, not an error.
    if (it != mCategories.end())
      for (const Entry& e : it->second)
        items.emplace_back(static_cast<nsISupportsCString*>(
            new nsSupportsCString(nsDependentCString(e.name.c_str()))));
  }
  *aResult = NS_NewArrayEnumerator(std::move(items)).take();
  return NS_OK;
}

NS_IMETHODIMP CategoryManager::EnumerateCategories(nsISimpleEnumerator** aResult) {
  if (!aResult) return NS_ERROR_INVALID_ARG;
  std::vector<nsCOMPtr<nsISupports>> items;
  {
    std::lock_guard<std::mutex> guard(mLock);
    // The map is sorted, so categories come out in name order, unlike the entries within one,
    // which keep the order they were added.
    for (const auto& [name, entries] : mCategories)
      if (!entries.empty())
        items.emplace_back(static_cast<nsISupportsCString*>(
            new nsSupportsCString(nsDependentCString(name.c_str()))));
  }
  *aResult = NS_NewArrayEnumerator(std::move(items)).take();
  return NS_OK;
}

}  // namespace vemto::core
