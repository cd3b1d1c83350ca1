/*
 * Maps class IDs and contract IDs to ways of making objects, and caches one object per class for
 * service requests. Registration fills the tables; creation and service calls by contract ID
 * resolve it to a class ID and continue on that path. CreateInstance goes to the constructor or
 * factory each time, while GetService takes an entry from Absent through Creating to Ready. The
 * tables are guarded by mLock, but constructors run outside it so that they can call back in.
 * ReleaseServices drops the cached services, and the free functions at the end forward to the
 * running manager.
 */
#include "components/ComponentManager.h"

#include <cstring>

#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"

namespace vemto::core {

NS_IMPL_ADDREF(ComponentManager)
NS_IMPL_RELEASE(ComponentManager)
NS_IMPL_QUERY_INTERFACE(ComponentManager, nsIComponentManager, nsIServiceManager,
                        nsIComponentRegistrar)

namespace {

// Wraps a class's constructor as an nsIFactory for GetClassObject callers.
class ConstructorFactory final : public nsIFactory {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit ConstructorFactory(mozilla::Module::ConstructorProcPtr ctor) : mCtor(ctor) {}
  NS_IMETHOD CreateInstance(nsISupports* aOuter, const nsIID& aIID, void** aResult) override {
    return mCtor(aOuter, aIID, aResult);
  }
  NS_IMETHOD LockFactory(bool) override { return NS_OK; }

 private:
  ~ConstructorFactory() = default;
  mozilla::Module::ConstructorProcPtr mCtor;
};

NS_IMPL_ISUPPORTS(ConstructorFactory, nsIFactory)

}  // namespace

// The caller must hold mLock. The pointer leads into mClasses and must not be kept once the lock
// is released, which is why GetService looks entries up again.
ComponentManager::ClassEntry* ComponentManager::FindLocked(const nsCID& cid) {
  auto it = mClasses.find(cid);
  return it == mClasses.end() ? nullptr : &it->second;
}

// The caller must hold mLock. For a null or unknown contract ID, *cid is left untouched and must
// not be used.
bool ComponentManager::LookupContractLocked(const char* contractID, nsCID* cid) {
  if (!contractID) return false;
  auto it = mContracts.find(contractID);
  if (it == mContracts.end()) return false;
  *cid = it->second;
  return true;
}

nsresult ComponentManager::AddModule(const mozilla::Module* module) {
  if (!module || module->mVersion != mozilla::Module::kVersion) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(mLock);
  // The table ends at an entry with a null cid, and a null table counts as empty. Pointers to the
  // module and its table are stored, not copies, so both must outlive the registration.
  for (auto* e = module->mCIDs; e && e->cid; ++e) {
    ClassEntry& entry = mClasses[*e->cid];
    // Resetting the entry makes the last registration win outright; otherwise a factory left from
    // an earlier one could sit beside the new constructor.
    entry = ClassEntry();
    entry.module = module;
    entry.cidEntry = e;
    entry.constructor = e->constructorProc;
  }
  // Several contract IDs may name one class, and a later mapping replaces an earlier one. The
  // class need not be in this module's own table.
  for (auto* c = module->mContractIDs; c && c->contractid; ++c) mContracts[c->contractid] = *c->cid;
  return NS_OK;
}

nsresult ComponentManager::AddConstructor(const nsCID& cid, const char* contractID,
                                          mozilla::Module::ConstructorProcPtr constructor) {
  if (!constructor) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(mLock);
  ClassEntry& entry = mClasses[cid];
  entry = ClassEntry();
  entry.constructor = constructor;
  // The contract ID is optional; without one this call adds no mapping.
  if (contractID) mContracts[contractID] = cid;
  return NS_OK;
}

nsresult ComponentManager::AddFactory(const nsCID& cid, const char* contractID,
                                      nsIFactory* factory) {
  if (!factory) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(mLock);
  ClassEntry& entry = mClasses[cid];
  entry = ClassEntry();
  entry.factory = factory;
  if (contractID) mContracts[contractID] = cid;
  return NS_OK;
}

// Prefers a constructor, then a registered factory, then one obtained from the module. The choice
// is made under the lock, but the constructor or the factory's CreateInstance is called after it
// is released.
nsresult ComponentManager::CreateFromEntry(const nsCID& cid, nsISupports* outer, const nsIID& iid,
                                           void** result) {
  mozilla::Module::ConstructorProcPtr ctor = nullptr;
  nsCOMPtr<nsIFactory> factory;
  {
    std::lock_guard<std::mutex> guard(mLock);
    ClassEntry* entry = FindLocked(cid);
    if (!entry) return NS_ERROR_FACTORY_NOT_REGISTERED;
    // Taken into locals because the entry may not be touched after the lock is gone; the factory
    // is also kept alive this way.
    ctor = entry->constructor;
    factory = entry->factory;
    if (!ctor && !factory && entry->module) {
      // The module makes the factory itself.
      auto getFactory = entry->cidEntry->getFactoryProc ? entry->cidEntry->getFactoryProc
                                                        : entry->module->getFactoryProc;
      // The class's own procedure wins over the module-wide one. The factory is not stored in the
      // entry, so the next creation asks for it again.
      if (getFactory) factory = getFactory(*entry->module, *entry->cidEntry);
    }
  }
  if (ctor) return ctor(outer, iid, result);
  if (factory) return factory->CreateInstance(outer, iid, result);
  return NS_ERROR_FACTORY_NOT_REGISTERED;
}

NS_IMETHODIMP ComponentManager::GetClassObject(const nsCID& aClass, const nsIID& aIID,
                                               void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsCOMPtr<nsIFactory> factory;
  {
    std::lock_guard<std::mutex> guard(mLock);
    ClassEntry* entry = FindLocked(aClass);
    if (!entry) return NS_ERROR_FACTORY_NOT_REGISTERED;
    // A registered factory is handed out itself, but a constructor gets a new wrapper on each
    // call, so two calls may return different objects for one class.
    if (entry->factory)
      factory = entry->factory;
    else if (entry->constructor)
      factory = new ConstructorFactory(entry->constructor);
  }
  // The class is known here but its entry holds neither a factory nor a constructor, hence a
  // different error from an unregistered class.
  if (!factory) return NS_ERROR_FACTORY_NOT_LOADED;
  return factory->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP ComponentManager::GetClassObjectByContractID(const char* aContractID,
                                                           const nsIID& aIID, void** aResult) {
  // Resolved in a scope of its own, so that mLock is free again before GetClassObject takes it: a
  // std::mutex cannot be locked twice by one thread. The contract-ID methods below that forward by
  // class ID do the same.
  nsCID cid;
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (!LookupContractLocked(aContractID, &cid)) {
      if (aResult) *aResult = nullptr;
      return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
  }
  return GetClassObject(cid, aIID, aResult);
}

NS_IMETHODIMP ComponentManager::CreateInstance(const nsCID& aClass, nsISupports* aOuter,
                                               const nsIID& aIID, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsresult rv = CreateFromEntry(aClass, aOuter, aIID, aResult);
  // Clears whatever a failing constructor may have left in the result.
  if (NS_FAILED(rv)) *aResult = nullptr;
  return rv;
}

NS_IMETHODIMP ComponentManager::CreateInstanceByContractID(const char* aContractID,
                                                           nsISupports* aOuter, const nsIID& aIID,
                                                           void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsCID cid;
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (!LookupContractLocked(aContractID, &cid)) return NS_ERROR_FACTORY_NOT_REGISTERED;
  }
  return CreateInstance(cid, aOuter, aIID, aResult);
}

// One thread makes the service while others asking for the same class wait. If A finds the entry
// Absent, it marks it Creating and leaves the lock; B then sleeps on mServiceCreated. A stores the
// object, marks it Ready and notifies, and B wakes and takes the same object.
NS_IMETHODIMP ComponentManager::GetService(const nsCID& aClass, const nsIID& aIID, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsCOMPtr<nsISupports> service;
  {
    // A unique_lock, because waiting on the condition variable has to release and retake it.
    std::unique_lock<std::mutex> lock(mLock);
    if (mShuttingDown) return NS_ERROR_ILLEGAL_DURING_SHUTDOWN;
    ClassEntry* entry = FindLocked(aClass);
    if (!entry) return NS_ERROR_FACTORY_NOT_REGISTERED;
    // Another thread is making this service: wait for it. The same thread
    // asking again would wait for itself, so refuse that.
    while (entry->state == ServiceState::Creating) {
      // This happens when a service's constructor asks for that same service, directly or through
      // another one.
      if (entry->creator == std::this_thread::get_id()) return NS_ERROR_IN_PROGRESS;
      // One condition variable serves all classes, so a wake-up may concern another service; the
      // loop checks the state again.
      mServiceCreated.wait(lock);
      // ReleaseServices also wakes the waiters, and they must not go on to create anything.
      if (mShuttingDown) return NS_ERROR_ILLEGAL_DURING_SHUTDOWN;
      entry = FindLocked(aClass);
      if (!entry) return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    if (entry->state == ServiceState::Ready) {
      service = entry->service;
    } else {
      // This thread takes on the creation. A waiter also arrives here if the thread it waited for
      // failed and set the state back to Absent.
      entry->state = ServiceState::Creating;
      entry->creator = std::this_thread::get_id();
    }
  }
  // A null service at this point means that this thread is the creator.
  if (!service) {
    // Created without the lock held, so its Init may ask for other services.
    nsresult rv =
        CreateFromEntry(aClass, nullptr, NS_GET_IID(nsISupports), getter_AddRefs(service));
    {
      std::lock_guard<std::mutex> guard(mLock);
      ClassEntry* entry = FindLocked(aClass);
      if (entry) {
        if (NS_SUCCEEDED(rv) && service) {
          entry->service = service;
          entry->state = ServiceState::Ready;
          // Recorded on completion, so dependencies come first: if A's constructor asks for B, the
          // order is B, A, and ReleaseServices lets go of A before B.
          mServiceOrder.push_back(aClass);
        } else {
          entry->state = ServiceState::Absent;  // the next request tries again
        }
      }
    }
    // Needed after a failure too, or the waiters would sleep on; one of them can then try again.
    mServiceCreated.notify_all();
    if (NS_FAILED(rv)) return rv;
    // Covers a constructor that reports success but delivers no object.
    if (!service) return NS_ERROR_FAILURE;
  }
  // Services are cached as nsISupports, so each caller can ask for a different interface. The
  // local reference keeps the object alive during the query without the lock.
  return service->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP ComponentManager::GetServiceByContractID(const char* aContractID, const nsIID& aIID,
                                                       void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsCID cid;
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (!LookupContractLocked(aContractID, &cid)) return NS_ERROR_FACTORY_NOT_REGISTERED;
  }
  return GetService(cid, aIID, aResult);
}

NS_IMETHODIMP ComponentManager::IsServiceInstantiated(const nsCID& aClass, const nsIID& aIID,
                                                      bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = false;
  nsCOMPtr<nsISupports> service;
  {
    std::lock_guard<std::mutex> guard(mLock);
    ClassEntry* entry = FindLocked(aClass);
    // An unknown class or a service still being created answers false with NS_OK; nothing is
    // created by asking.
    if (!entry || entry->state != ServiceState::Ready) return NS_OK;
    service = entry->service;
  }
  // True also requires that the service supports aIID. The probe takes the reference from the
  // query and releases it on return.
  nsCOMPtr<nsISupports> probe;
  *aResult = NS_SUCCEEDED(service->QueryInterface(aIID, getter_AddRefs(probe)));
  return NS_OK;
}

NS_IMETHODIMP ComponentManager::IsServiceInstantiatedByContractID(const char* aContractID,
                                                                  const nsIID& aIID,
                                                                  bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = false;
  nsCID cid;
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (!LookupContractLocked(aContractID, &cid)) return NS_OK;
  }
  return IsServiceInstantiated(cid, aIID, aResult);
}

NS_IMETHODIMP ComponentManager::IsCIDRegistered(const nsCID& aClass, bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> guard(mLock);
  *aResult = FindLocked(aClass) != nullptr;
  return NS_OK;
}

NS_IMETHODIMP ComponentManager::IsContractIDRegistered(const char* aContractID, bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> guard(mLock);
  nsCID cid;
  *aResult = LookupContractLocked(aContractID, &cid);
  return NS_OK;
}

// The class ID is returned in a block of its own from NS_Alloc, which the caller must release with
// NS_Free.
NS_IMETHODIMP ComponentManager::ContractIDToCID(const char* aContractID, nsID** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  std::lock_guard<std::mutex> guard(mLock);
  nsCID cid;
  if (!LookupContractLocked(aContractID, &cid)) return NS_ERROR_FACTORY_NOT_REGISTERED;
  *aResult = static_cast<nsID*>(NS_Alloc(sizeof(nsID)));
  if (!*aResult) return NS_ERROR_OUT_OF_MEMORY;
  **aResult = cid;
  return NS_OK;
}

void ComponentManager::ReleaseServices() {
  std::vector<nsCID> order;
  {
    std::lock_guard<std::mutex> guard(mLock);
    // Set before any service is let go, so a destructor that calls GetService is refused rather
    // than bringing a service back.
    mShuttingDown = true;
    // Taking the list leaves it empty, so a repeated call does not release the same services
    // again.
    order.swap(mServiceOrder);
  }
  mServiceCreated.notify_all();
  // One at a time and without the lock: a service's destructor may still call
  // the managers.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    nsCOMPtr<nsISupports> service;
    {
      std::lock_guard<std::mutex> guard(mLock);
      if (ClassEntry* entry = FindLocked(*it)) {
        // Moves the cached reference into the local, whose release comes at the end of this pass,
        // after the inner guard has unlocked. An object that others still hold lives on.
        service.swap(entry->service);
        entry->state = ServiceState::Absent;
      }
    }
  }
}

}  // namespace vemto::core

using vemto::core::ComponentManager;
using vemto::core::GetComponentManager;

namespace {

// Hands out the running manager as one of its interfaces.
template <class Interface>
nsresult GetManagerAs(Interface** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  ComponentManager* cm = GetComponentManager();
  *result = cm;
  if (!cm) return NS_ERROR_NOT_INITIALIZED;
  // The caller receives its own reference and must release it.
  cm->AddRef();
  return NS_OK;
}

// Runs a request on the running manager, or fails cleanly before Startup.
template <class Call>
nsresult WithManager(void** result, Call call) {
  ComponentManager* cm = GetComponentManager();
  // The result is nulled here because the request, which would otherwise set it, does not run.
  if (!cm) {
    if (result) *result = nullptr;
    return NS_ERROR_NOT_INITIALIZED;
  }
  return call(cm);
}

}  // namespace

nsresult NS_GetServiceManager(nsIServiceManager** result) { return GetManagerAs(result); }
nsresult NS_GetComponentManager(nsIComponentManager** result) { return GetManagerAs(result); }
nsresult NS_GetComponentRegistrar(nsIComponentRegistrar** result) { return GetManagerAs(result); }

nsresult CallGetService(const char* contractID, const nsIID& iid, void** result) {
  // Capturing by reference is fine, as the lambda runs before this function returns.
  return WithManager(result, [&](ComponentManager* cm) {
    return cm->GetServiceByContractID(contractID, iid, result);
  });
}

nsresult CallGetService(const nsCID& cid, const nsIID& iid, void** result) {
  return WithManager(result,
                     [&](ComponentManager* cm) { return cm->GetService(cid, iid, result); });
}

nsresult CallCreateInstance(const char* contractID, nsISupports* outer, const nsIID& iid,
                            void** result) {
  return WithManager(result, [&](ComponentManager* cm) {
    return cm->CreateInstanceByContractID(contractID, outer, iid, result);
  });
}

nsresult CallCreateInstance(const nsCID& cid, nsISupports* outer, const nsIID& iid, void** result) {
  return WithManager(
      result, [&](ComponentManager* cm) { return cm->CreateInstance(cid, outer, iid, result); });
}
