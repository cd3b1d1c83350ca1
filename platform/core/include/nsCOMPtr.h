// Owning smart pointers for interface pointers, and the helpers that fill
// them (query, get service, create instance, query a weak reference).
#ifndef VEMTO_NSCOMPTR_H
#define VEMTO_NSCOMPTR_H

#include <utility>

#include "mozilla/AlreadyAddRefed.h"
#include "mozilla/RefPtr.h"
#include "nsISupports.h"

// Something that can produce an interface pointer for a given IID.
class nsCOMPtr_helper {
 public:
  virtual nsresult operator()(const nsIID& iid, void** result) const = 0;

 protected:
  // Protected and non-virtual: helpers are short-lived values, and code outside the hierarchy
  // cannot delete one through this base.
  ~nsCOMPtr_helper() = default;
};

class nsQueryInterface final : public nsCOMPtr_helper {
 public:
  nsQueryInterface(nsISupports* p, nsresult* error) : mRawPtr(p), mErrorPtr(error) {}
  nsresult operator()(const nsIID& iid, void** result) const override;

 private:
  // Borrowed without a reference, so the object must stay alive until the helper has been applied.
  nsISupports* mRawPtr;
  nsresult* mErrorPtr;
};

inline nsQueryInterface do_QueryInterface(nsISupports* p, nsresult* error = nullptr) {
  return nsQueryInterface(p, error);
}

template <class T>
class nsCOMPtr : public vemto::OwningPointer<T, nsCOMPtr<T>> {
  using Base = vemto::OwningPointer<T, nsCOMPtr<T>>;

 public:
  using Base::Base;
  using Base::operator=;
  using Base::swap;
  nsCOMPtr() = default;
  // Accepts a named already_AddRefed, which take() empties; the caller must not use it again.
  template <class U>
  nsCOMPtr(already_AddRefed<U>& p) : Base(p.take()) {}
  nsCOMPtr(const nsCOMPtr_helper& helper) { AssignFromHelper(helper); }

  nsCOMPtr& operator=(const nsCOMPtr_helper& helper) {
    AssignFromHelper(helper);
    return *this;
  }
  // Exchanges the pointers without touching either count: each side takes over the reference the
  // other one held.
  void swap(T*& raw) { std::swap(this->mRawPtr, raw); }

 private:
  void AssignFromHelper(const nsCOMPtr_helper& helper) {
    void* p = nullptr;
    // A failing helper may leave anything in p, so it is cleared. A failed query therefore empties
    // the pointer instead of keeping its old object, and callers can test for null.
    if (NS_FAILED(helper(NS_GET_IID(T), &p))) p = nullptr;
    // The cast from void* is valid only because the helper was asked for T's own IID and so wrote
    // a T*.
    this->Assign(static_cast<T*>(p));
  }
};

template <class T>
class nsGetterAddRefs {
 public:
  explicit nsGetterAddRefs(nsCOMPtr<T>& target) : mTarget(target) {}
  operator T**() { return mTarget.StartAssignment(); }
  operator void**() { return reinterpret_cast<void**>(mTarget.StartAssignment()); }
  // Gives the slot as a reference to a raw pointer, for functions that take T*& instead of T**.
  T*& operator*() { return *mTarget.StartAssignment(); }

 private:
  nsCOMPtr<T>& mTarget;
};

template <class T>
inline nsGetterAddRefs<T> getter_AddRefs(nsCOMPtr<T>& target) {
  return nsGetterAddRefs<T>(target);
}

template <class T>
inline nsQueryInterface do_QueryInterface(const nsCOMPtr<T>& p, nsresult* error = nullptr) {
  return nsQueryInterface(p.get(), error);
}

template <class T, class U>
inline bool operator==(const nsCOMPtr<T>& a, const nsCOMPtr<U>& b) {
  // Compares addresses only. Two interfaces of one object can sit at different addresses under
  // multiple inheritance and then compare unequal; SameCOMIdentity answers the question of object
  // identity.
  return static_cast<const void*>(a.get()) == static_cast<const void*>(b.get());
}
template <class T, class U>
inline bool operator!=(const nsCOMPtr<T>& a, const nsCOMPtr<U>& b) {
  return !(a == b);
}
template <class T>
inline bool operator==(const nsCOMPtr<T>& a, std::nullptr_t) {
  return a.get() == nullptr;
}
template <class T>
inline bool operator!=(const nsCOMPtr<T>& a, std::nullptr_t) {
  return a.get() != nullptr;
}

// Fills an out-parameter of interface type from the pointer, with a reference.
template <class T, class U>
inline nsresult CallQueryInterface(T* source, U** dest) {
  // On a null source *dest is left unwritten, so callers must check the result before reading it.
  if (!source) return NS_ERROR_NULL_POINTER;
  return source->QueryInterface(NS_GET_IID(U), reinterpret_cast<void**>(dest));
}

// Two pointers name the same object when their nsISupports identities match.
bool SameCOMIdentity(nsISupports* a, nsISupports* b);

#endif
