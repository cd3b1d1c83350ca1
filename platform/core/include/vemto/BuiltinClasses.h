// Classes that the platform itself provides (host services, platform
// services) register here from their own source file:
//
//   VEMTO_BUILTIN_CLASS(kPrefServiceCID, "@mozilla.org/preferences-service;1",
//                       PrefServiceConstructor);
//
// Startup registers every such class before any module loads. A class with
// several contracts uses the macro once per contract.
#ifndef VEMTO_BUILTINCLASSES_H
#define VEMTO_BUILTINCLASSES_H

#include "mozilla/Module.h"

namespace vemto::core {

struct BuiltinClass {
  const nsCID* cid;
  const char* contractID;  // may be nullptr
  mozilla::Module::ConstructorProcPtr constructor;
};

// Adds a class to the list that Startup registers; returns true.
bool AddBuiltinClass(const BuiltinClass& entry);

// Runs at Startup after the managers exist, and at Shutdown before they go
// (for built-ins that keep process-wide state).
struct BuiltinLifecycle {
  void (*startup)();
  void (*shutdown)();
};
bool AddBuiltinLifecycle(const BuiltinLifecycle& hooks);

}  // namespace vemto::core

#define VEMTO_BUILTIN_CONCAT2(a, b) a##b
#define VEMTO_BUILTIN_CONCAT(a, b) VEMTO_BUILTIN_CONCAT2(a, b)
#define VEMTO_BUILTIN_CLASS(cid, contract, ctor)                             \
  static const bool VEMTO_BUILTIN_CONCAT(kBuiltinRegistered_, __COUNTER__) = \
      vemto::core::AddBuiltinClass(vemto::core::BuiltinClass{&(cid), (contract), (ctor)})
#define VEMTO_BUILTIN_LIFECYCLE(startupFn, shutdownFn)                      \
  static const bool VEMTO_BUILTIN_CONCAT(kBuiltinLifecycle_, __COUNTER__) = \
      vemto::core::AddBuiltinLifecycle(vemto::core::BuiltinLifecycle{(startupFn), (shutdownFn)})

#endif
