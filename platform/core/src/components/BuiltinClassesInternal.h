/*
 * Gives access to the shared, modifiable lists of built-in classes and lifecycle hooks.
 */
#ifndef VEMTO_BUILTINCLASSESINTERNAL_H
#define VEMTO_BUILTINCLASSESINTERNAL_H

#include <vector>

#include "vemto/BuiltinClasses.h"

namespace vemto::core {
std::vector<BuiltinClass>& BuiltinClassList();
std::vector<BuiltinLifecycle>& BuiltinLifecycleList();
}  // namespace vemto::core

#endif
