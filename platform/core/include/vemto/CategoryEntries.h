// The entries of a category of the category manager, with their values.
#ifndef VEMTO_CATEGORYENTRIES_H
#define VEMTO_CATEGORYENTRIES_H

#include <string>
#include <vector>

#include "nsError.h"
#include "nscore.h"

namespace vemto {

struct CategoryEntry {
  std::string name;
  std::string value;
};

// The entries of aCategory in the category manager's order; none for a
// category that does not exist. An entry deleted while the walk runs is left
// out. Fails when the category manager cannot be had or a read fails.
nsresult GetCategoryEntries(const char* aCategory, std::vector<CategoryEntry>& aEntries);

}  // namespace vemto

#endif
