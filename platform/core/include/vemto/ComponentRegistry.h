// What the host program (and tests) call to bring the component model up,
// load component modules and take everything down again.
#ifndef VEMTO_COMPONENTREGISTRY_H
#define VEMTO_COMPONENTREGISTRY_H

#include <string>
#include <vector>

#include "mozilla/Module.h"

namespace vemto::core {

// Creates the component, service and category managers and the observer
// service. Calling it again does nothing.
nsresult Startup();

// Registers the tables of a module whose load step already ran.
nsresult RegisterModule(const mozilla::Module* module);

// Registers one class at run time (built-in services, test doubles).
nsresult RegisterConstructor(const nsCID& cid, const char* contractID,
                             mozilla::Module::ConstructorProcPtr constructor);
nsresult RegisterFactory(const nsCID& cid, const char* contractID, nsIFactory* factory);

struct LoadReport {
  std::vector<std::string> loaded;  // paths of modules now registered
  std::vector<std::string> errors;  // one readable line per library that was skipped
};

// Loads every shared library of `directory`, in name order: opens it, checks
// its descriptor, runs its load step and registers its tables.
LoadReport LoadModulesFromDirectory(const std::string& directory);

// Releases every service (last created first); later service requests fail.
void ReleaseServices();

// Runs the unload steps of the loaded modules (last loaded first), drops the
// managers, closes the database InitNSS opened and then the modules. Startup
// may be called again afterwards.
void Shutdown();

}  // namespace vemto::core

#endif
