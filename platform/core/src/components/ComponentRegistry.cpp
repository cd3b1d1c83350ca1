/*
 * Starts and stops the component model and loads modules from shared libraries into it. Startup
 * creates the three managers under gStateLock and then runs the built-in hooks; the Register
 * functions and LoadModulesFromDirectory need that done and otherwise report that nothing is
 * started. Loading opens each library, checks its descriptor, runs its load step and registers its
 * classes and categories. Shutdown goes the other way: services, observers, unload steps, built-in
 * hooks, managers, NSS and finally the libraries themselves.
 */
#include "vemto/ComponentRegistry.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <mutex>

#include "components/BuiltinClassesInternal.h"
#include "components/CategoryManager.h"
#include "components/ComponentManager.h"
#include "components/ObserverService.h"
#include "nsICategoryManager.h"
#include "nsIComponentManager.h"
#include "nsIObserverService.h"
#include "vemto/NSSInit.h"

namespace vemto::core {

namespace {

constexpr nsCID kCategoryManagerCID = NS_CATEGORYMANAGER_CID;
constexpr nsCID kObserverServiceCID = NS_OBSERVERSERVICE_CID;
constexpr nsCID kComponentManagerCID = NS_COMPONENTMANAGER_CID;

// Keeps what Shutdown needs after registration: the descriptor for the unload step and the handle
// for dlclose. The descriptor lies inside the library, so it is valid only until the handle is
// closed.
struct LoadedModule {
  std::string path;
  void* handle;
  const mozilla::Module* module;
};

std::mutex gStateLock;
ComponentManager* gManager = nullptr;  // one reference held while running
CategoryManager* gCategories = nullptr;
ObserverService* gObservers = nullptr;
std::vector<LoadedModule> gModules;

// Answers a request with the one existing object. QueryInterface adds a reference for the caller,
// so the caller's Release leaves the global's own reference in place.
template <class T>
nsresult ConstructSingleton(T* instance, nsISupports* outer, const nsIID& iid, void** result) {
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  if (!instance) return NS_ERROR_NOT_INITIALIZED;
  return instance->QueryInterface(iid, result);
}

// These three read the global when called, not when registered, so once Shutdown has cleared it
// they answer NS_ERROR_NOT_INITIALIZED.
nsresult CategoryManagerConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return ConstructSingleton(gCategories, outer, iid, result);
}
nsresult ObserverServiceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return ConstructSingleton(gObservers, outer, iid, result);
}
nsresult ComponentManagerConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return ConstructSingleton(gManager, outer, iid, result);
}

}  // namespace

ComponentManager* GetComponentManager() { return gManager; }

static void CreateManagers();

nsresult Startup() {
  {
    std::lock_guard<std::mutex> guard(gStateLock);
    // A repeated start returns here, so the built-in hooks do not run twice.
    if (gManager) return NS_OK;
    CreateManagers();
  }
  // Outside the lock: a built-in's start-up may already use the managers.
  for (const BuiltinLifecycle& hooks : BuiltinLifecycleList())
    if (hooks.startup) hooks.startup();
  return NS_OK;
}

// Needs gStateLock held, which Startup does. Each AddRef takes the reference that Shutdown later
// gives back with Release.
void CreateManagers() {
  gManager = new ComponentManager();
  gManager->AddRef();
  gCategories = new CategoryManager();
  gCategories->AddRef();
  gObservers = new ObserverService();
  gObservers->AddRef();
  gManager->AddConstructor(kCategoryManagerCID, NS_CATEGORYMANAGER_CONTRACTID,
                           CategoryManagerConstructor);
  gManager->AddConstructor(kObserverServiceCID, NS_OBSERVERSERVICE_CONTRACTID,
                           ObserverServiceConstructor);
  gManager->AddConstructor(kComponentManagerCID, NS_COMPONENTMANAGER_CONTRACTID,
                           ComponentManagerConstructor);
  for (const BuiltinClass& c : BuiltinClassList())
    gManager->AddConstructor(*c.cid, c.contractID, c.constructor);
}

// Classes go in before categories, and a module whose classes are refused adds no category
// entries. The category table ends at the first entry with a null category; a null table counts as
// empty.
nsresult RegisterModule(const mozilla::Module* module) {
  if (!gManager) return NS_ERROR_NOT_INITIALIZED;
  nsresult rv = gManager->AddModule(module);
  if (NS_FAILED(rv)) return rv;
  // The entries are not persisted, replace an existing value, and the previous value is not asked
  // for.
  for (auto* c = module->mCategoryEntries; c && c->category; ++c)
    gCategories->AddCategoryEntry(c->category, c->entry, c->value, false, true, nullptr);
  return NS_OK;
}

nsresult RegisterConstructor(const nsCID& cid, const char* contractID,
                             mozilla::Module::ConstructorProcPtr constructor) {
  if (!gManager) return NS_ERROR_NOT_INITIALIZED;
  return gManager->AddConstructor(cid, contractID, constructor);
}

nsresult RegisterFactory(const nsCID& cid, const char* contractID, nsIFactory* factory) {
  if (!gManager) return NS_ERROR_NOT_INITIALIZED;
  return gManager->AddFactory(cid, contractID, factory);
}

// A file that fails adds one line to the errors and is skipped, so the others still load. Only an
// unopenable folder or a missing manager ends the whole call.
LoadReport LoadModulesFromDirectory(const std::string& directory) {
  LoadReport report;
  if (!gManager) {
    report.errors.push_back("component model not started");
    return report;
  }
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* ent = readdir(dir)) {
      std::string name = ent->d_name;
      // The size test needs a character before the suffix: "a.so" has four and passes, a file
      // named just ".so" does not.
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) names.push_back(name);
    }
    closedir(dir);
  } else {
    report.errors.push_back(directory + ": cannot open the components folder");
    return report;
  }
  // readdir promises no order; sorting makes the load order, and so the reverse order at shutdown,
  // the same on each run.
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    std::string path = directory + "/" + name;
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, rather than in a
    // later call. RTLD_LOCAL keeps one module's symbols from resolving those of the next.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      report.errors.push_back(path + ": " + dlerror());
      continue;
    }
    // NSModule is a pointer variable, and dlsym gives the variable's address, hence the second
    // dereference.
    auto* slot = static_cast<const mozilla::Module* const*>(dlsym(handle, "NSModule"));
    const mozilla::Module* module = slot ? *slot : nullptr;
    if (!module) {
      report.errors.push_back(path + ": no NSModule descriptor");
      dlclose(handle);
      continue;
    }
    // Checked before the other fields are used, since another version may lay them out
    // differently.
    if (module->mVersion != mozilla::Module::kVersion) {
      report.errors.push_back(path + ": module version " + std::to_string(module->mVersion) +
                              ", expected " + std::to_string(mozilla::Module::kVersion));
      dlclose(handle);
      continue;
    }
    // Runs before registration, so after a failure there are no classes of this module to take
    // back before closing it.
    if (module->loadProc) {
      nsresult rv = module->loadProc();
      if (NS_FAILED(rv)) {
        char code[16];
        // Eight hex digits with the prefix, as in 0x80004005, take ten characters and a
        // terminator, which fits the sixteen.
        snprintf(code, sizeof code, "0x%08x", rv);
        report.errors.push_back(path + ": load step failed with " + code);
        dlclose(handle);
        continue;
      }
    }
    RegisterModule(module);
    {
      // Held for the list alone: the load step above ran without it and may call functions that
      // take it, which a std::mutex would not allow twice on one thread.
      std::lock_guard<std::mutex> guard(gStateLock);
      gModules.push_back(LoadedModule{path, handle, module});
    }
    report.loaded.push_back(path);
  }
  return report;
}

void ReleaseServices() {
  if (gManager) gManager->ReleaseServices();
}

// The order of the steps matters, because services, observers and factories may have their code in
// a module, and that code must stay mapped until the last of them is released.
void Shutdown() {
  ReleaseServices();
  std::vector<LoadedModule> modules;
  {
    std::lock_guard<std::mutex> guard(gStateLock);
    // Taking the list out lets the unload steps run without the lock. They go last loaded first:
    // after a.so and b.so, b.so unloads before a.so.
    modules.swap(gModules);
  }
  if (gObservers) gObservers->Clear();
  // Unload steps still see the managers, so they may look things up.
  for (auto it = modules.rbegin(); it != modules.rend(); ++it)
    if (it->module->unloadProc) it->module->unloadProc();
  auto& lifecycles = BuiltinLifecycleList();
  for (auto it = lifecycles.rbegin(); it != lifecycles.rend(); ++it)
    if (it->shutdown) it->shutdown();
  ComponentManager* manager;
  CategoryManager* categories;
  ObserverService* observers;
  {
    std::lock_guard<std::mutex> guard(gStateLock);
    // The globals are cleared under the lock but released after it, since a release may run
    // destructors that call back in; those then find no manager.
    manager = gManager;
    categories = gCategories;
    observers = gObservers;
    gManager = nullptr;
    gCategories = nullptr;
    gObservers = nullptr;
  }
  // Objects of a module may still sit in the managers' tables; drop them
  // before the module's code goes away.
  if (observers) observers->Release();
  if (categories) categories->Release();
  if (manager) manager->Release();
  // NSS runs the shutdown hooks that libraries registered with it (libssl
  // does); those libraries came in with the modules and leave with them, so
  // NSS has to go first or its hooks call into unmapped code.
  ShutdownNSS();
  for (auto it = modules.rbegin(); it != modules.rend(); ++it) dlclose(it->handle);
}

}  // namespace vemto::core
