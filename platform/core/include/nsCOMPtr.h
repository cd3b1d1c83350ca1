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
  ~nsCOMPtr_helper() = default;
};

class nsQueryInterface final : public nsCOMPtr_helper {
 public:
  nsQueryInterface(nsISupports* p, nsresult* error) : mRawPtr(p), mErrorPtr(error) {}
  nsresult operator()(const nsIID& iid, void** result) const override;

 private:
  nsISupports* mRawPtr;
  nsresult* mErrorPtr;
};

inline nsQueryInterface do_QueryInterface(nsISupports* p, nsresult* error = nullptr) {
  return nsQueryInterface(p, error);
}

template <class T>
class nsCOMPtr {
 public:
  typedef T element_type;

  nsCOMPtr() = default;
  nsCOMPtr(std::nullptr_t) {}
  nsCOMPtr(T* p) : mRawPtr(p) {
    if (mRawPtr) mRawPtr->AddRef();
  }
  nsCOMPtr(const nsCOMPtr& other) : nsCOMPtr(other.mRawPtr) {}
  nsCOMPtr(nsCOMPtr&& other) noexcept : mRawPtr(other.mRawPtr) { other.mRawPtr = nullptr; }
  template <class U>
  nsCOMPtr(already_AddRefed<U>&& p) : mRawPtr(p.take()) {}
  template <class U>
  nsCOMPtr(already_AddRefed<U>& p) : mRawPtr(p.take()) {}
  nsCOMPtr(const nsCOMPtr_helper& helper) { AssignFromHelper(helper); }
  ~nsCOMPtr() {
    if (mRawPtr) mRawPtr->Release();
  }

  nsCOMPtr& operator=(T* p) {
    if (p) p->AddRef();
    AssignRaw(p);
    return *this;
  }
  nsCOMPtr& operator=(std::nullptr_t) {
    AssignRaw(nullptr);
    return *this;
  }
  nsCOMPtr& operator=(const nsCOMPtr& other) { return operator=(other.mRawPtr); }
  nsCOMPtr& operator=(nsCOMPtr&& other) noexcept {
    if (this != &other) {
      T* p = other.mRawPtr;
      other.mRawPtr = nullptr;
      AssignRaw(p);
    }
    return *this;
  }
  template <class U>
  nsCOMPtr& operator=(already_AddRefed<U>&& p) {
    AssignRaw(p.take());
    return *this;
  }
  nsCOMPtr& operator=(const nsCOMPtr_helper& helper) {
    AssignFromHelper(helper);
    return *this;
  }

  T* get() const { return mRawPtr; }
  operator T*() const& { return mRawPtr; }
  T* operator->() const { return mRawPtr; }
  T& operator*() const { return *mRawPtr; }
  explicit operator bool() const { return mRawPtr != nullptr; }

  already_AddRefed<T> forget() {
    T* p = mRawPtr;
    mRawPtr = nullptr;
    return already_AddRefed<T>(p);
  }
  template <class U>
  void forget(U** out) {
    *out = mRawPtr;
    mRawPtr = nullptr;
  }
  void swap(nsCOMPtr& other) { std::swap(mRawPtr, other.mRawPtr); }
  void swap(T*& raw) { std::swap(mRawPtr, raw); }

  // Releases what is held and returns the slot for an out-parameter to fill.
  T** StartAssignment() {
    AssignRaw(nullptr);
    return &mRawPtr;
  }

 private:
  void AssignRaw(T* p) {
    T* old = mRawPtr;
    mRawPtr = p;
    if (old) old->Release();
  }
  void AssignFromHelper(const nsCOMPtr_helper& helper) {
    void* p = nullptr;
    if (NS_FAILED(helper(NS_GET_IID(T), &p))) p = nullptr;
    AssignRaw(static_cast<T*>(p));
  }

  T* mRawPtr = nullptr;
};

template <class T>
class nsGetterAddRefs {
 public:
  explicit nsGetterAddRefs(nsCOMPtr<T>& target) : mTarget(target) {}
  operator T**() { return mTarget.StartAssignment(); }
  operator void**() { return reinterpret_cast<void**>(mTarget.StartAssignment()); }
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
  if (!source) return NS_ERROR_NULL_POINTER;
  return source->QueryInterface(NS_GET_IID(U), reinterpret_cast<void**>(dest));
}

// Two pointers name the same object when their nsISupports identities match.
bool SameCOMIdentity(nsISupports* a, nsISupports* b);

#endif
