// The factories of a class table. Component modules, the platform's built-in
// classes and the tests that register a component's classes by hand all make
// their objects through these, so a class answers alike however it is reached:
//
//   vemto::MakeEachTime<T>                a new T for every request
//   vemto::MakeEachTimeWithInit<T>        a new T whose Init must succeed; a
//                                         failure is the request's answer
//   vemto::Singleton<T, slot>             one T, its Init run under the class
//                                         lock on the first request
//   vemto::SingletonWithoutInit<T, slot>  one T whose constructor is its whole
//                                         initialisation
//
// Every factory refuses an outer object (NS_ERROR_NO_AGGREGATION) and hands
// out the interface asked for; an object made for a request that it cannot
// answer goes again at once.
//
// A singleton class has a slot in its module: the class lock, made by the
// module's load step (so that first requests for different services never
// wait for one another), and the one reference the slot keeps from the first
// successful request until the unload step. A second thread that asks while
// Init runs waits for the finished service instead of making its own. A
// failed Init leaves nothing behind: the request is answered
// NS_ERROR_OUT_OF_MEMORY and the next one tries again.
//
//   vemto::SingletonSlot gServerSlot;
//   vemto::SingletonSlot* const kSlots[] = {&gServerSlot};
//   vemto::ModuleSingletons gSingletons(kSlots);
//
//   nsresult LoadStep() { return gSingletons.Load(); }
//   void UnloadStep() { gSingletons.Unload(); }
//   ... {&kServerCID, false, nullptr, vemto::Singleton<Server, gServerSlot>, ...}
#ifndef VEMTO_MODULEFACTORIES_H
#define VEMTO_MODULEFACTORIES_H

#include <prlock.h>

#include <span>
#include <utility>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsDebug.h"
#include "nsError.h"

namespace vemto {

namespace detail {

// What every factory checks before it makes anything.
inline nsresult CheckRequest(nsISupports* aOuter, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  return aOuter ? NS_ERROR_NO_AGGREGATION : NS_OK;
}

}  // namespace detail

template <class T>
nsresult MakeEachTime(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  nsresult rv = detail::CheckRequest(aOuter, aResult);
  if (NS_FAILED(rv)) return rv;
  RefPtr<T> object = new T();
  // When the query fails, `object` holds the last reference and takes the
  // object with it.
  return object->QueryInterface(aIID, aResult);
}

template <class T>
nsresult MakeEachTimeWithInit(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  nsresult rv = detail::CheckRequest(aOuter, aResult);
  if (NS_FAILED(rv)) return rv;
  RefPtr<T> object = new T();
  rv = object->Init();
  if (NS_FAILED(rv)) return rv;
  return object->QueryInterface(aIID, aResult);
}

// The slot of one singleton class; see the top of this file.
class SingletonSlot {
 public:
  constexpr SingletonSlot() = default;
  SingletonSlot(const SingletonSlot&) = delete;
  SingletonSlot& operator=(const SingletonSlot&) = delete;

  // The load step's part: makes the class lock; false when it cannot.
  bool Open() {
    mLock = PR_NewLock();
    return mLock != nullptr;
  }

  // The unload step's part: the lock goes, and the slot's reference with it
  // (the service lives on while callers still hold it).
  void Close() {
    if (mLock) PR_DestroyLock(mLock);
    mLock = nullptr;
    nsISupports* instance = mInstance;
    mInstance = nullptr;
    if (instance) instance->Release();
  }

  // The service, made on the first request; kInit says whether T has an
  // Init whose failure the request answers.
  template <class T, bool kInit>
  nsresult Get(const nsIID& aIID, void** aResult) {
    if (!mLock) return NS_ERROR_NOT_INITIALIZED;  // the load step has not run
    nsCOMPtr<nsISupports> instance;               // the caller's reference, taken under the lock
    RefPtr<T> failed;                             // goes after the lock is let go
    PR_Lock(mLock);
    if (!mInstance) {
      RefPtr<T> object = new T();
      nsresult rv = NS_OK;
      if constexpr (kInit) rv = object->Init();
      if (NS_SUCCEEDED(rv))
        object->QueryInterface(NS_GET_IID(nsISupports), reinterpret_cast<void**>(&mInstance));
      if (!mInstance) failed = std::move(object);
    }
    instance = mInstance;
    PR_Unlock(mLock);
    if (!instance) return NS_ERROR_OUT_OF_MEMORY;
    return instance->QueryInterface(aIID, aResult);
  }

 private:
  PRLock* mLock = nullptr;
  nsISupports* mInstance = nullptr;  // the slot's own reference
};

template <class T, SingletonSlot& kSlot>
nsresult Singleton(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  nsresult rv = detail::CheckRequest(aOuter, aResult);
  if (NS_FAILED(rv)) return rv;
  return kSlot.template Get<T, true>(aIID, aResult);
}

template <class T, SingletonSlot& kSlot>
nsresult SingletonWithoutInit(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  nsresult rv = detail::CheckRequest(aOuter, aResult);
  if (NS_FAILED(rv)) return rv;
  return kSlot.template Get<T, false>(aIID, aResult);
}

// A module's load and unload steps for its singleton slots, with the checks
// both steps make: a load step that runs twice, and an unload step without
// a load, are reported as fatal errors and refused.
class ModuleSingletons {
 public:
  explicit constexpr ModuleSingletons(std::span<SingletonSlot* const> aSlots) : mSlots(aSlots) {}

  // Makes every slot's lock, or none (NS_ERROR_OUT_OF_MEMORY).
  nsresult Load() {
    if (mLoaded) {
      NS_ReportFatalError("Recursive layout module initialization");
      return NS_ERROR_FAILURE;
    }
    for (SingletonSlot* slot : mSlots) {
      if (!slot->Open()) {
        for (SingletonSlot* made : mSlots) made->Close();
        return NS_ERROR_OUT_OF_MEMORY;
      }
    }
    mLoaded = true;
    return NS_OK;
  }

  // Closes the slots in list order. False when the module was not loaded:
  // the caller then skips the rest of its unload step.
  bool Unload() {
    if (!mLoaded) {
      NS_ReportFatalError("Shutdown when not initialized");
      return false;
    }
    for (SingletonSlot* slot : mSlots) slot->Close();
    mLoaded = false;
    return true;
  }

 private:
  std::span<SingletonSlot* const> mSlots;
  bool mLoaded = false;
};

}  // namespace vemto

#endif
