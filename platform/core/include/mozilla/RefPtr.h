// Owning smart pointer for concrete reference-counted classes.
#ifndef VEMTO_REFPTR_H
#define VEMTO_REFPTR_H

#include <utility>

#include "mozilla/AlreadyAddRefed.h"

template <class T>
class RefPtr {
 public:
  typedef T element_type;

  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  RefPtr(T* p) : mRawPtr(p) {
    if (mRawPtr) mRawPtr->AddRef();
  }
  RefPtr(const RefPtr& other) : RefPtr(other.mRawPtr) {}
  RefPtr(RefPtr&& other) noexcept : mRawPtr(other.mRawPtr) { other.mRawPtr = nullptr; }
  template <class U>
  RefPtr(const RefPtr<U>& other) : RefPtr(other.get()) {}
  template <class U>
  RefPtr(RefPtr<U>&& other) : mRawPtr(other.forget().take()) {}
  template <class U>
  RefPtr(already_AddRefed<U>&& p) : mRawPtr(p.take()) {}
  ~RefPtr() {
    if (mRawPtr) mRawPtr->Release();
  }

  RefPtr& operator=(T* p) {
    if (p) p->AddRef();
    Assign(p);
    return *this;
  }
  RefPtr& operator=(std::nullptr_t) {
    Assign(nullptr);
    return *this;
  }
  RefPtr& operator=(const RefPtr& other) { return operator=(other.mRawPtr); }
  RefPtr& operator=(RefPtr&& other) noexcept {
    if (this != &other) {
      T* p = other.mRawPtr;
      other.mRawPtr = nullptr;
      Assign(p);
    }
    return *this;
  }
  template <class U>
  RefPtr& operator=(already_AddRefed<U>&& p) {
    Assign(p.take());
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
  void swap(RefPtr& other) { std::swap(mRawPtr, other.mRawPtr); }

  T** StartAssignment() {
    Assign(nullptr);
    return &mRawPtr;
  }

 private:
  void Assign(T* p) {
    T* old = mRawPtr;
    mRawPtr = p;
    if (old) old->Release();
  }
  T* mRawPtr = nullptr;
};

template <class T, class... Args>
RefPtr<T> MakeRefPtr(Args&&... args) {
  return RefPtr<T>(new T(std::forward<Args>(args)...));
}

template <class T>
already_AddRefed<T> do_AddRef(T* p) {
  if (p) p->AddRef();
  return already_AddRefed<T>(p);
}

template <class T>
class RefPtrGetterAddRefs {
 public:
  explicit RefPtrGetterAddRefs(RefPtr<T>& target) : mTarget(target) {}
  operator T**() { return mTarget.StartAssignment(); }
  operator void**() { return reinterpret_cast<void**>(mTarget.StartAssignment()); }

 private:
  RefPtr<T>& mTarget;
};

template <class T>
inline RefPtrGetterAddRefs<T> getter_AddRefs(RefPtr<T>& target) {
  return RefPtrGetterAddRefs<T>(target);
}

template <class T, class U>
inline bool operator==(const RefPtr<T>& a, const RefPtr<U>& b) {
  return a.get() == b.get();
}
template <class T>
inline bool operator==(const RefPtr<T>& a, std::nullptr_t) {
  return a.get() == nullptr;
}
template <class T>
inline bool operator!=(const RefPtr<T>& a, std::nullptr_t) {
  return a.get() != nullptr;
}

#endif
