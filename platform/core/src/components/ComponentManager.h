// The registry of classes and contracts, and the service cache.
#ifndef VEMTO_COMPONENTMANAGER_H
#define VEMTO_COMPONENTMANAGER_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "mozilla/Module.h"
#include "nsIComponentManager.h"
#include "nsIServiceManager.h"

namespace vemto::core {

// A contract ID is only a name for a class ID, so a lookup by contract goes through mContracts to
// an nsCID and then through mClasses to the entry.
class ComponentManager final : public nsIComponentManager,
                               public nsIServiceManager,
                               public nsIComponentRegistrar {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSICOMPONENTMANAGER
  NS_DECL_NSISERVICEMANAGER
  NS_DECL_NSICOMPONENTREGISTRAR

  ComponentManager() = default;

  nsresult AddModule(const mozilla::Module* module);
  nsresult AddConstructor(const nsCID& cid, const char* contractID,
                          mozilla::Module::ConstructorProcPtr constructor);
  nsresult AddFactory(const nsCID& cid, const char* contractID, nsIFactory* factory);
  // Shutdown runs this first, while the manager is still reachable and module code is still
  // mapped.
  void ReleaseServices();

 private:
  // Private, so the object can end only through Release, not by delete or by leaving a scope.
  ~ComponentManager() = default;

  enum class ServiceState { Absent, Creating, Ready };
  struct ClassEntry {
    // Raw pointers that keep nothing alive: the descriptor sits in a loaded library, so this entry
    // has to be gone before dlclose. Shutdown releases the manager ahead of that.
    const mozilla::Module* module = nullptr;
    const mozilla::Module::CIDEntry* cidEntry = nullptr;
    mozilla::Module::ConstructorProcPtr constructor = nullptr;
    nsCOMPtr<nsIFactory> factory;
    nsCOMPtr<nsISupports> service;
    ServiceState state = ServiceState::Absent;
    std::thread::id creator;
  };

  // Both need mLock held.
  ClassEntry* FindLocked(const nsCID& cid);
  bool LookupContractLocked(const char* contractID, nsCID* cid);

  nsresult CreateFromEntry(const nsCID& cid, nsISupports* outer, const nsIID& iid, void** result);

  std::mutex mLock;
  std::condition_variable mServiceCreated;
  std::unordered_map<nsCID, ClassEntry, nsIDHash> mClasses;
  std::unordered_map<std::string, nsCID> mContracts;
  // A class ID is listed here, not the service itself, whose owning reference is in ClassEntry.
  std::vector<nsCID> mServiceOrder;  // creation order, so release runs backwards
  bool mShuttingDown = false;
};

// The running manager, or nullptr before Startup and after Shutdown.
ComponentManager* GetComponentManager();

}  // namespace vemto::core

#endif
