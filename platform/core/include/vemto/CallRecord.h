// What one invocation by index allocates around the call: heap blocks
// (argument arrays, out storage, what the method hands out), strings made
// for string parameters, and references the call keeps. A dispatcher adds
// to the lists as soon as a thing exists and never frees by hand; the record
// frees everything when the call ends, whatever its outcome.
#ifndef VEMTO_CALLRECORD_H
#define VEMTO_CALLRECORD_H

#include <cstddef>
#include <cstring>
#include <forward_list>
#include <memory>

#include "nsCOMPtr.h"
#include "nsMemory.h"
#include "nsString.h"

namespace vemto {

class CallRecord {
 public:
  CallRecord() = default;
  CallRecord(const CallRecord&) = delete;
  CallRecord& operator=(const CallRecord&) = delete;
  // References first: an object may still point into a block or string
  // while it is released.
  ~CallRecord() {
    mObjects.clear();
    mBlocks.clear();
    mStrings.clear();
    mCStrings.clear();
  }

  // Takes over a block allocated with NS_Alloc (null is accepted).
  void* KeepBlock(void* aBlock) {
    if (aBlock) mBlocks.emplace_front(aBlock);
    return aBlock;
  }
  // A zeroed block of aCount elements of aSize bytes, kept by the record;
  // null when the size overflows or the memory cannot be had, so that a
  // count from outside never ends the process.
  void* NewBlock(size_t aCount, size_t aSize) {
    if (aSize != 0 && aCount > SIZE_MAX / aSize) return nullptr;
    size_t bytes = aCount * aSize;
    void* block = NS_Alloc(bytes);
    if (!block) return nullptr;
    std::memset(block, 0, bytes);
    return KeepBlock(block);
  }
  // Holds one more reference until the call ends.
  void KeepObject(nsISupports* aObject) {
    if (aObject) mObjects.emplace_front(aObject);
  }
  nsCString* NewCString() {
    mCStrings.push_front(std::make_unique<nsCString>());
    return mCStrings.front().get();
  }
  nsString* NewString() {
    mStrings.push_front(std::make_unique<nsString>());
    return mStrings.front().get();
  }

 private:
  struct FreeBlock {
    void operator()(void* aBlock) const { NS_Free(aBlock); }
  };
  std::forward_list<std::unique_ptr<nsCString>> mCStrings;
  std::forward_list<std::unique_ptr<nsString>> mStrings;
  std::forward_list<std::unique_ptr<void, FreeBlock>> mBlocks;
  std::forward_list<nsCOMPtr<nsISupports>> mObjects;
};

}  // namespace vemto

#endif
