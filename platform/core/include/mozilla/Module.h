// The module descriptor that every component library exports as `NSModule`:
// its classes with their constructors, its contract IDs, its category entries,
// and the steps the host runs when it loads and unloads the library.
#ifndef VEMTO_MODULE_H
#define VEMTO_MODULE_H

#include "nsCOMPtr.h"
#include "nsIFactory.h"

namespace mozilla {

struct Module {
  static const unsigned int kVersion = 47;

  struct CIDEntry;

  typedef already_AddRefed<nsIFactory> (*GetFactoryProcPtr)(const Module& module,
                                                            const CIDEntry& entry);
  // The factory of one class: (outer object, requested interface, out result).
  typedef nsresult (*ConstructorProcPtr)(nsISupports* aOuter, const nsIID& aIID, void** aResult);
  typedef nsresult (*LoadFuncPtr)();
  typedef void (*UnloadFuncPtr)();

  enum ProcessSelector { ANY_PROCESS = 0, MAIN_PROCESS_ONLY, CONTENT_PROCESS_ONLY };

  // Tables end with an entry whose first field is nullptr.
  struct CIDEntry {
    const nsCID* cid;
    bool service;
    GetFactoryProcPtr getFactoryProc;
    ConstructorProcPtr constructorProc;
    ProcessSelector processSelector;
  };
  struct ContractIDEntry {
    const char* contractid;
    const nsCID* cid;
    ProcessSelector processSelector;
  };
  struct CategoryEntry {
    const char* category;
    const char* entry;
    const char* value;
  };

  unsigned int mVersion;
  const CIDEntry* mCIDs;
  const ContractIDEntry* mContractIDs;
  const CategoryEntry* mCategoryEntries;
  GetFactoryProcPtr getFactoryProc;
  LoadFuncPtr loadProc;
  UnloadFuncPtr unloadProc;
};

}  // namespace mozilla

// Exports a module's descriptor under the one name the host looks for.
#define NSMODULE_DEFN(_name) extern "C" NS_EXPORT mozilla::Module const* const NSModule
#define NSMODULE_NAME(_name) NSModule

#endif
