// Owning smart pointer for concrete reference-counted classes.
#ifndef VEMTO_REFPTR_H
#define VEMTO_REFPTR_H

#include <utility>

#include "mozilla/AlreadyAddRefed.h"
#include "vemto/OwningPointer.h"

// Provides an owning pointer to a reference-counted class, with the counting itself left to
// OwningPointer. References enter through MakeRefPtr, which wraps a new object, or through
// getter_AddRefs, which exposes the pointer's slot to a function that fills an out-parameter.
// do_AddRef goes the other way and turns a borrowed pointer into a reference someone must take
// over.
template <class T>
class RefPtr : public vemto::OwningPointer<T, RefPtr<T>> {
  using Base = vemto::OwningPointer<T, RefPtr<T>>;

 public:
  using Base::Base;
  using Base::operator=;
  RefPtr() = default;
  template <class U>
  RefPtr(const RefPtr<U>& other) : Base(other.get()) {}
  // Takes the reference out of the source with forget(), so the move leaves the count as it was.
  template <class U>
  RefPtr(RefPtr<U>&& other) : Base(other.forget()) {}
};

template <class T, class... Args>
RefPtr<T> MakeRefPtr(Args&&... args) {
  return RefPtr<T>(new T(std::forward<Args>(args)...));
}

template <class T>
already_AddRefed<T> do_AddRef(T* p) {
  // Null passes through as an empty result.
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
