#ifndef VEMTO_CATEGORYMANAGER_H
#define VEMTO_CATEGORYMANAGER_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nsICategoryManager.h"

namespace vemto::core {

// Categories of (entry, value) pairs, enumerated in the order entries were
// added so that start-up work runs in a predictable order.
class CategoryManager final : public nsICategoryManager {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSICATEGORYMANAGER

  CategoryManager() = default;

 private:
  ~CategoryManager() = default;

  struct Entry {
    std::string name;
    std::string value;
  };
  using Category = std::vector<Entry>;

  static Entry* FindEntry(Category& category, const char* name);
  // `entry` is null for a cleared category.
  void Notify(const char* topic, const char* category, const char* entry);

  std::mutex mLock;
  std::map<std::string, Category> mCategories;
};

}  // namespace vemto::core

#endif
