// What the two owning smart pointers (RefPtr for classes, nsCOMPtr for
// interfaces) share: one reference held on the pointee, taken on the way in,
// released on reassignment and at the end, and handed on by forget(). `Self`
// is the pointer class, so that assignments answer it.
#ifndef VEMTO_OWNINGPOINTER_H
#define VEMTO_OWNINGPOINTER_H

#include <cstddef>
#include <utility>

#include "mozilla/AlreadyAddRefed.h"

namespace vemto {

template <class T, class Self>
class OwningPointer {
 public:
  typedef T element_type;

  OwningPointer() = default;
  OwningPointer(std::nullptr_t) {}
  OwningPointer(T* p) : mRawPtr(p) {
    if (mRawPtr) mRawPtr->AddRef();
  }
  OwningPointer(const OwningPointer& other) : OwningPointer(other.mRawPtr) {}
  OwningPointer(OwningPointer&& other) noexcept : mRawPtr(other.mRawPtr) {
    other.mRawPtr = nullptr;
  }
  template <class U>
  OwningPointer(already_AddRefed<U>&& p) : mRawPtr(p.take()) {}
  ~OwningPointer() {
    if (mRawPtr) mRawPtr->Release();
  }

  Self& operator=(T* p) {
    if (p) p->AddRef();
    Assign(p);
    return AsSelf();
  }
  Self& operator=(std::nullptr_t) {
    Assign(nullptr);
    return AsSelf();
  }
  Self& operator=(const OwningPointer& other) { return operator=(other.mRawPtr); }
  Self& operator=(OwningPointer&& other) noexcept {
    if (this != &other) {
      T* p = other.mRawPtr;
      other.mRawPtr = nullptr;
      Assign(p);
    }
    return AsSelf();
  }
  template <class U>
  Self& operator=(already_AddRefed<U>&& p) {
    Assign(p.take());
    return AsSelf();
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
  void swap(OwningPointer& other) { std::swap(mRawPtr, other.mRawPtr); }

  // Releases what is held and returns the slot for an out-parameter to fill.
  T** StartAssignment() {
    Assign(nullptr);
    return &mRawPtr;
  }

 protected:
  // Takes `p` with the reference it already carries; the old pointee's is
  // released last, so an object that holds its own last reference can be
  // replaced safely.
  void Assign(T* p) {
    T* old = mRawPtr;
    mRawPtr = p;
    if (old) old->Release();
  }
  Self& AsSelf() { return static_cast<Self&>(*this); }

  T* mRawPtr = nullptr;
};

}  // namespace vemto

#endif
