// For module tests: runs the load step of a loaded module and the unload
// step of an unloaded one, as a faulty host would, and returns what they
// reported through the fatal-error hook (the module ends loaded again, for
// the registry's own unload).
#ifndef VEMTO_MODULESTEPSTESTING_H
#define VEMTO_MODULESTEPSTESTING_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mozilla/Module.h"
#include "nsDebug.h"

namespace vemto::test {

inline std::vector<std::string>* gModuleStepReports = nullptr;

// The steps of a module descriptor the test program links in.
inline std::vector<std::string> RunModuleStepsTwice(const mozilla::Module& aModule) {
  std::vector<std::string> reports;
  gModuleStepReports = &reports;
  NSFatalErrorHook previous =
      NS_SetFatalErrorHook([](const char* aMessage) { gModuleStepReports->push_back(aMessage); });
  EXPECT_EQ(NS_ERROR_FAILURE, aModule.loadProc());
  aModule.unloadProc();
  aModule.unloadProc();
  EXPECT_EQ(NS_OK, aModule.loadProc());
  NS_SetFatalErrorHook(previous);
  gModuleStepReports = nullptr;
  return reports;
}

// The steps of the loaded module at that path.
inline std::vector<std::string> RunModuleStepsTwice(const char* aModulePath) {
  std::vector<std::string> reports;
  void* library = dlopen(aModulePath, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(nullptr, library) << "the module is loaded";
  if (!library) return reports;
  auto* descriptor = static_cast<const mozilla::Module* const*>(dlsym(library, "NSModule"));
  EXPECT_NE(nullptr, descriptor);
  if (descriptor) reports = RunModuleStepsTwice(**descriptor);
  dlclose(library);
  return reports;
}

}  // namespace vemto::test

#endif
