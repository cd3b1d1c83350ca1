#include "vemto/BuiltinClasses.h"

#include <vector>

#include "components/BuiltinClassesInternal.h"

namespace vemto::core {

// Function-local statics: registrations run during library initialisation,
// in any order relative to other files.
std::vector<BuiltinClass>& BuiltinClassList() {
  static std::vector<BuiltinClass> list;
  return list;
}

std::vector<BuiltinLifecycle>& BuiltinLifecycleList() {
  static std::vector<BuiltinLifecycle> list;
  return list;
}

bool AddBuiltinClass(const BuiltinClass& entry) {
  BuiltinClassList().push_back(entry);
  return true;
}

bool AddBuiltinLifecycle(const BuiltinLifecycle& hooks) {
  BuiltinLifecycleList().push_back(hooks);
  return true;
}

}  // namespace vemto::core
