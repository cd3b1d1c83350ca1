// A path of a transaction's tables as a view of a string held elsewhere, and
// the hash and comparison that let a table keyed by whole paths answer a
// view: the paths of deep folders are long, and a lookup that copied its
// key first cost as much as the path again on every question.
#ifndef IO_TRANSACTION_PATHVIEW_H
#define IO_TRANSACTION_PATHVIEW_H

#include <functional>
#include <string_view>

#include "nsString.h"

namespace vemto::webserver {

inline std::u16string_view PathView(const nsAString& aPath) {
  return std::u16string_view(aPath.BeginReading(), aPath.Length());
}

inline std::u16string_view PathView(std::u16string_view aPath) { return aPath; }

struct PathViewHash {
  using is_transparent = void;
  template <typename Path>
  size_t operator()(const Path& aPath) const {
    return std::hash<std::u16string_view>{}(PathView(aPath));
  }
};

struct PathViewEqual {
  using is_transparent = void;
  template <typename First, typename Second>
  bool operator()(const First& aFirst, const Second& aSecond) const {
    return PathView(aFirst) == PathView(aSecond);
  }
};

}  // namespace vemto::webserver

#endif
