// For test programs that load a module afresh for every test: keeps the
// module's first load mapped until the program ends, so that what a loaded
// copy of it takes from the process once (NSPR's thread-private indexes, of
// which a process has a small fixed number and never gets one back) is
// taken once, not once per test. The component registry still runs the
// module's load and unload steps around every test, as a host that restarts
// its component model would; its loads through links in temporary run trees
// name the same file, so the dynamic loader hands them this mapping.
#ifndef VEMTO_KEEPMODULEMAPPED_H
#define VEMTO_KEEPMODULEMAPPED_H

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace vemto::test {

// Empty on success (the first call for a path maps it; later ones find it
// kept), else the loader's reason.
inline std::string KeepModuleMapped(const char* aModulePath) {
  static std::mutex lock;
  static std::map<std::string, void*> kept;  // never closed
  std::lock_guard<std::mutex> guard(lock);
  if (kept.count(aModulePath)) return {};
  void* handle = dlopen(aModulePath, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    return reason ? reason : "cannot load the module";
  }
  kept.emplace(aModulePath, handle);
  return {};
}

}  // namespace vemto::test

#endif
