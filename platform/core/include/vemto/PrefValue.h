// The three kinds of preference value and the type codes that nsIPrefBranch
// reports for them.
#ifndef VEMTO_PREFVALUE_H
#define VEMTO_PREFVALUE_H

#include <cstdint>
#include <string>
#include <variant>

namespace vemto::prefs {

// The alternative's index decides the type; a name keeps one type for as
// long as it has any value.
using PrefValue = std::variant<bool, int32_t, std::string>;

enum class PrefType : int32_t { Invalid = 0, String = 32, Int = 64, Bool = 128 };

inline PrefType TypeOf(const PrefValue& value) {
  switch (value.index()) {
    case 0:
      return PrefType::Bool;
    case 1:
      return PrefType::Int;
    default:
      return PrefType::String;
  }
}

}  // namespace vemto::prefs

#endif
