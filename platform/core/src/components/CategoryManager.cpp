#include "components/CategoryManager.h"

#include <algorithm>

#include "nsArrayEnumerator.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsSupportsPrimitives.h"

namespace vemto::core {

NS_IMPL_ISUPPORTS(CategoryManager, nsICategoryManager)

CategoryManager::Entry* CategoryManager::FindEntry(Category& category, const char* name) {
  auto it = std::find_if(category.begin(), category.end(),
                         [&](const Entry& e) { return e.name == name; });
  return it == category.end() ? nullptr : &*it;
}

// Tells observers about a change: the subject is the entry name as an
// nsISupportsCString and the data the category name.
void CategoryManager::Notify(const char* topic, const char* category, const char* entry) {
  nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1");
  if (!observers) return;
  nsCOMPtr<nsISupportsCString> subject = new nsSupportsCString(nsDependentCString(entry));
  NS_ConvertUTF8toUTF16 data(category);
  observers->NotifyObservers(subject, topic, data.get());
}

NS_IMETHODIMP CategoryManager::GetCategoryEntry(const char* aCategory, const char* aEntry,
                                                char** aResult) {
  if (!aCategory || !aEntry || !aResult) return NS_ERROR_INVALID_ARG;
  *aResult = nullptr;
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mCategories.find(aCategory);
  if (it == mCategories.end()) return NS_ERROR_NOT_AVAILABLE;
  Entry* entry = FindEntry(it->second, aEntry);
  if (!entry) return NS_ERROR_NOT_AVAILABLE;
  *aResult = NS_strdup(entry->value.c_str());
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP CategoryManager::AddCategoryEntry(const char* aCategory, const char* aEntry,
                                                const char* aValue, bool /*aPersist*/,
                                                bool aReplace, char** aOldValue) {
  if (aOldValue) *aOldValue = nullptr;
  if (!aCategory || !aEntry || !aValue) return NS_ERROR_INVALID_ARG;
  {
    std::lock_guard<std::mutex> guard(mLock);
    Category& category = mCategories[aCategory];
    if (Entry* entry = FindEntry(category, aEntry)) {
      if (!aReplace) return NS_ERROR_INVALID_ARG;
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
    if (it == mCategories.end()) return NS_OK;
    auto& entries = it->second;
    auto e = std::find_if(entries.begin(), entries.end(),
                          [&](const Entry& x) { return x.name == aEntry; });
    if (e == entries.end()) return NS_OK;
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
  if (existed) {
    nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1");
    if (observers) {
      NS_ConvertUTF8toUTF16 data(aCategory);
      observers->NotifyObservers(nullptr, "xpcom-category-cleared", data.get());
    }
  }
  return NS_OK;
}

NS_IMETHODIMP CategoryManager::EnumerateCategory(const char* aCategory,
                                                 nsISimpleEnumerator** aResult) {
  if (!aCategory || !aResult) return NS_ERROR_INVALID_ARG;
  std::vector<nsCOMPtr<nsISupports>> items;
  {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mCategories.find(aCategory);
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
    for (const auto& [name, entries] : mCategories)
      if (!entries.empty())
        items.emplace_back(static_cast<nsISupportsCString*>(
            new nsSupportsCString(nsDependentCString(name.c_str()))));
  }
  *aResult = NS_NewArrayEnumerator(std::move(items)).take();
  return NS_OK;
}

}  // namespace vemto::core
