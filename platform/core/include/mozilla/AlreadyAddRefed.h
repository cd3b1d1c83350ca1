// A pointer that already carries one reference, handed from producer to owner.
#ifndef VEMTO_ALREADYADDREFED_H
#define VEMTO_ALREADYADDREFED_H

#include <cstddef>

template <class T>
class already_AddRefed {
 public:
  already_AddRefed() = default;
  already_AddRefed(std::nullptr_t) {}
  explicit already_AddRefed(T* p) : mRawPtr(p) {}
  already_AddRefed(already_AddRefed&& other) noexcept : mRawPtr(other.take()) {}
  template <class U>
  already_AddRefed(already_AddRefed<U>&& other) : mRawPtr(other.take()) {}
  already_AddRefed(const already_AddRefed&) = delete;
  already_AddRefed& operator=(const already_AddRefed&) = delete;
  // A reference that nobody took would leak; give it back instead.
  ~already_AddRefed() {
    if (mRawPtr) mRawPtr->Release();
  }

  T* take() {
    T* p = mRawPtr;
    mRawPtr = nullptr;
    return p;
  }

 private:
  T* mRawPtr = nullptr;
};

#endif
