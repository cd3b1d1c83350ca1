// Reference counting and QueryInterface helpers for classes that implement
// interfaces. Included at the end of the generated nsISupports.h.
#ifndef VEMTO_NSISUPPORTSIMPL_H
#define VEMTO_NSISUPPORTSIMPL_H

#include <atomic>
#include <type_traits>

#include "nsID.h"
#include "nscore.h"

// Supplies the reference counting and interface lookup that a class needs to implement interfaces.
// A class declares its methods and counter with one of the NS_DECL macros and defines them with an
// NS_IMPL macro or an interface map. Release goes through DecrementForRelease, which lets a class
// with weak references control the last decrement, and deletes the object at zero. QueryInterface
// either walks a compile-time list in QueryInterfaceImpl or runs the if/else chain built by the
// map macros; both add a reference to the pointer they hand out.
class nsISupports;

// Plain count for objects used on one thread at a time.
class nsAutoRefCnt {
 public:
  nsrefcnt operator++() { return ++mValue; }
  nsrefcnt operator--() { return --mValue; }
  nsrefcnt get() const { return mValue; }
  operator nsrefcnt() const { return mValue; }
  // Stores desired only if the count still equals expected. With a count of 3 and expected 2,
  // nothing is stored, expected becomes 3 and the result is false, so the caller can decide again
  // from the current value.
  bool compareExchange(nsrefcnt& expected, nsrefcnt desired) {
    if (mValue != expected) {
      expected = mValue;
      return false;
    }
    mValue = desired;
    return true;
  }
  // Held at one while the destructor runs so that an AddRef/Release pair made
  // by the destructor itself cannot delete the object a second time.
  void stabilizeForDeletion() { mValue = 1; }

 private:
  // A new object starts at zero, not one; its first owner must add the first reference.
  nsrefcnt mValue = 0;
};

// Atomic count for objects shared between threads.
class ThreadSafeAutoRefCnt {
 public:
  // Relaxed order is enough, since whoever adds a reference already has access to a live object.
  // fetch_add returns the old value, hence the + 1.
  nsrefcnt operator++() { return mValue.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Release order publishes this thread's writes to the object, and acquire order lets the thread
  // that reaches zero see the writes of the others before it runs the destructor.
  nsrefcnt operator--() { return mValue.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  nsrefcnt get() const { return mValue.load(std::memory_order_acquire); }
  operator nsrefcnt() const { return get(); }
  bool compareExchange(nsrefcnt& expected, nsrefcnt desired) {
    // The weak form may fail even when the values match, so callers need a loop; expected is
    // reloaded on each failure.
    return mValue.compare_exchange_weak(expected, desired, std::memory_order_acq_rel);
  }
  void stabilizeForDeletion() { mValue.store(1, std::memory_order_relaxed); }

 private:
  std::atomic<nsrefcnt> mValue{0};
};

namespace mozilla {
using ThreadSafeAutoRefCnt = ::ThreadSafeAutoRefCnt;
}

namespace vemto::detail {

// Classes that hand out weak references provide NS_DecrementForRelease, which
// takes the last reference under the weak reference's lock so that a weak
// reference never revives an object that is being destroyed.
template <class T, class Count, class = void>
struct HasWeakRelease : std::false_type {};
// Chosen when NS_DecrementForRelease can be called with the class's counter type. A method with
// another signature, or one that is not accessible here, does not cause an error: the class
// silently gets the plain decrement.
template <class T, class Count>
struct HasWeakRelease<
    T, Count,
    std::void_t<decltype(std::declval<T&>().NS_DecrementForRelease(std::declval<Count&>()))>>
    : std::true_type {};

template <class T, class Count>
nsrefcnt DecrementForRelease(T* self, Count& count) {
  // Resolved at compile time, so classes without the hook need not declare it. The returned count
  // must be the new one, because Release deletes on zero.
  if constexpr (HasWeakRelease<T, Count>::value)
    return self->NS_DecrementForRelease(count);
  else
    return --count;
}

// QueryInterface over a list of interfaces; the first one also answers nsISupports.
template <class Self, class First, class... Rest>
nsresult QueryInterfaceImpl(Self* self, const nsIID& iid, void** result);

}  // namespace vemto::detail

#define NS_DECL_ISUPPORTS_COMMON                                              \
 public:                                                                      \
  NS_IMETHOD QueryInterface(const nsIID& aIID, void** aInstancePtr) override; \
  NS_IMETHOD_(MozExternalRefCountType) AddRef(void) override;                 \
  NS_IMETHOD_(MozExternalRefCountType) Release(void) override;

// Ends in public:, so members declared after the macro are public until the class says otherwise.
// The counter is protected, which lets derived classes reach it.
#define NS_DECL_ISUPPORTS  \
  NS_DECL_ISUPPORTS_COMMON \
 protected:                \
  nsAutoRefCnt mRefCnt;    \
                           \
 public:

#define NS_DECL_THREADSAFE_ISUPPORTS \
  NS_DECL_ISUPPORTS_COMMON           \
 protected:                          \
  ::ThreadSafeAutoRefCnt mRefCnt;    \
                                     \
 public:

#define NS_IMPL_ADDREF(_class) \
  NS_IMETHODIMP_(MozExternalRefCountType) _class::AddRef(void) { return ++mRefCnt; }

// The new count is kept in a local because mRefCnt no longer exists after delete this. For the
// last reference the count goes from 1 to 0, is set back to 1 for the destructor, and 0 is
// returned.
#define NS_IMPL_RELEASE(_class)                                          \
  NS_IMETHODIMP_(MozExternalRefCountType) _class::Release(void) {        \
    nsrefcnt count_ = vemto::detail::DecrementForRelease(this, mRefCnt); \
    if (count_ == 0) {                                                   \
      mRefCnt.stabilizeForDeletion();                                    \
      delete this;                                                       \
    }                                                                    \
    return count_;                                                       \
  }

// The same implementations serve both counter kinds.
#define NS_IMPL_THREADSAFE_ADDREF(_class) NS_IMPL_ADDREF(_class)
#define NS_IMPL_THREADSAFE_RELEASE(_class) NS_IMPL_RELEASE(_class)

// The order of the list matters: the first interface also supplies the pointer returned for
// nsISupports.
#define NS_IMPL_QUERY_INTERFACE(_class, ...)                                                 \
  NS_IMETHODIMP _class::QueryInterface(const nsIID& aIID, void** aInstancePtr) {             \
    return vemto::detail::QueryInterfaceImpl<_class, __VA_ARGS__>(this, aIID, aInstancePtr); \
  }

#define NS_IMPL_ISUPPORTS(_class, ...) \
  NS_IMPL_ADDREF(_class)               \
  NS_IMPL_RELEASE(_class)              \
  NS_IMPL_QUERY_INTERFACE(_class, __VA_ARGS__)

#define NS_IMPL_ISUPPORTS0(_class) \
  NS_IMPL_ADDREF(_class)           \
  NS_IMPL_RELEASE(_class)          \
  NS_IMPL_QUERY_INTERFACE(_class, nsISupports)

// Interface maps, for classes whose QueryInterface needs more than a list.
#define NS_INTERFACE_MAP_BEGIN(_class)                                           \
  NS_IMETHODIMP _class::QueryInterface(const nsIID& aIID, void** aInstancePtr) { \
    if (!aInstancePtr) return NS_ERROR_NULL_POINTER;                             \
    nsISupports* foundInterface = nullptr;                                       \
    if (false) {
// Each entry closes the branch before it and opens its own, starting from the if (false) in the
// BEGIN macro. Entries therefore work only between BEGIN and an END macro, and the first match
// wins.
#define NS_INTERFACE_MAP_ENTRY(_interface)        \
  }                                               \
  else if (aIID.Equals(NS_GET_IID(_interface))) { \
    foundInterface = static_cast<_interface*>(this);
// The inner cast picks one base as the path to the interface, where a direct cast would not
// compile because the class inherits it more than once.
#define NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(_interface, _implClass) \
  }                                                              \
  else if (aIID.Equals(NS_GET_IID(_interface))) {                \
    foundInterface = static_cast<_interface*>(static_cast<_implClass*>(this));
// With a false condition the entry is passed over and the search goes on. The condition is
// evaluated before the IID is compared, so it also runs for queries about other interfaces.
#define NS_INTERFACE_MAP_ENTRY_CONDITIONAL(_interface, _condition) \
  }                                                                \
  else if ((_condition) && aIID.Equals(NS_GET_IID(_interface))) {  \
    foundInterface = static_cast<_interface*>(this);
#define NS_INTERFACE_MAP_END_COMMON \
  }                                 \
  if (foundInterface) foundInterface->AddRef();
// Without a match the out-pointer is set to null along with NS_NOINTERFACE.
#define NS_INTERFACE_MAP_END                      \
  NS_INTERFACE_MAP_END_COMMON                     \
  *aInstancePtr = foundInterface;                 \
  return foundInterface ? NS_OK : NS_NOINTERFACE; \
  }
// The base class is asked only when the map has no match, and it then adds the reference and sets
// the out-pointer itself.
#define NS_INTERFACE_MAP_END_INHERITING(_baseClass)      \
  NS_INTERFACE_MAP_END_COMMON                            \
  if (foundInterface) {                                  \
    *aInstancePtr = foundInterface;                      \
    return NS_OK;                                        \
  }                                                      \
  return _baseClass::QueryInterface(aIID, aInstancePtr); \
  }
// A map has no built-in answer for nsISupports, unlike the list form, so a class with several
// interface bases needs this entry to name one of them.
#define NS_INTERFACE_MAP_ENTRY_NSISUPPORTS_AMBIGUOUS(_implClass) \
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, _implClass)

// A subclass that adds interfaces to a base class that already counts references.
#define NS_DECL_ISUPPORTS_INHERITED NS_DECL_ISUPPORTS_COMMON
// Forwards to the base so that the object has a single count. The base's Release then deletes
// through a base pointer, which requires a virtual destructor there.
#define NS_IMPL_ADDREF_INHERITED(_class, _base) \
  NS_IMETHODIMP_(MozExternalRefCountType) _class::AddRef(void) { return _base::AddRef(); }
#define NS_IMPL_RELEASE_INHERITED(_class, _base) \
  NS_IMETHODIMP_(MozExternalRefCountType) _class::Release(void) { return _base::Release(); }
// The subclass's list is tried first, so a query for nsISupports is answered here, through the
// first added interface, and does not reach the base.
#define NS_IMPL_QUERY_INTERFACE_INHERITED(_class, _base, ...)                             \
  NS_IMETHODIMP _class::QueryInterface(const nsIID& aIID, void** aInstancePtr) {          \
    nsresult rv_ =                                                                        \
        vemto::detail::QueryInterfaceImpl<_class, __VA_ARGS__>(this, aIID, aInstancePtr); \
    if (NS_SUCCEEDED(rv_)) return rv_;                                                    \
    return _base::QueryInterface(aIID, aInstancePtr);                                     \
  }
#define NS_IMPL_ISUPPORTS_INHERITED(_class, _base, ...) \
  NS_IMPL_ADDREF_INHERITED(_class, _base)               \
  NS_IMPL_RELEASE_INHERITED(_class, _base)              \
  NS_IMPL_QUERY_INTERFACE_INHERITED(_class, _base, __VA_ARGS__)

// Inline definitions used by the generated nsISupports header and later code.
namespace vemto::detail {

template <class Self, class Iface>
inline bool TryInterface(Self* self, const nsIID& iid, nsISupports** out) {
  // On a mismatch *out is untouched, so the next candidate can be tried with the same variable.
  if (!iid.Equals(NS_GET_IID(Iface))) return false;
  *out = static_cast<Iface*>(self);
  return true;
}

template <class Self, class First, class... Rest>
nsresult QueryInterfaceImpl(Self* self, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  nsISupports* found = nullptr;
  // Stops at the first match. With a single interface the fold over an empty Rest gives false.
  bool ok = TryInterface<Self, First>(self, iid, &found) ||
            (TryInterface<Self, Rest>(self, iid, &found) || ...);
  // Going through First avoids an ambiguous conversion and gives the same address for every
  // nsISupports query on an object, which identity comparison relies on.
  if (!ok && iid.Equals(NS_GET_IID(nsISupports))) found = static_cast<First*>(self), ok = true;
  if (!ok) {
    *result = nullptr;
    return NS_NOINTERFACE;
  }
  // This reference belongs to the caller, who must release it.
  found->AddRef();
  *result = found;
  return NS_OK;
}

}  // namespace vemto::detail

// The host's own names for upcasting helpers.
template <class T>
inline nsISupports* ToSupports(T* p) {
  // Compiles only where nsISupports is an unambiguous base of T; a null pointer stays null.
  return static_cast<nsISupports*>(p);
}

#endif
