// Test hook: parts of a page that the host model's elements and documents
// carry, recording what components ask of them: an inline style, a
// canvas's pixel surface, and a document's presentation with its refresh
// observers.
#ifndef VEMTO_PAGEPARTS_H
#define VEMTO_PAGEPARTS_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nsCOMPtr.h"
#include "nsICanvasSurface.h"
#include "nsIDOMCSSStyleDeclaration.h"
#include "nsIPresShell.h"
#include "nsIRefreshObserver.h"

namespace vemto::test {

class InlineStyle final : public nsIDOMCSSStyleDeclaration {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDOMCSSSTYLEDECLARATION

  struct Set {
    std::string name, value, priority;
    bool operator==(const Set&) const = default;
  };

  std::map<std::string, std::string> values;
  std::vector<Set> sets;  // every setProperty, in order

 private:
  ~InlineStyle() = default;
};

// Rows of 32-bit pixels, `stride` bytes apart.
class CanvasSurface final : public nsICanvasSurface {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSICANVASSURFACE

  // A surface of that size, every pixel `fill` (a word as it lies in memory).
  CanvasSurface(int32_t aWidth, int32_t aHeight, int32_t aStride, uint32_t aFill = 0);
  void SetPixel(int32_t aX, int32_t aY, uint32_t aWord);

  const int32_t width, height, stride;
  bool opaque = true;
  std::vector<uint8_t> bytes;

 private:
  ~CanvasSurface() = default;
};

// A document's presentation. Refresh() tells the observers as the host's
// refresh driver does.
class PresShell final : public nsIPresShell {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPRESSHELL

  // Tells every observer, in the order they were added.
  void Refresh(uint64_t aTime);
  size_t Observers() const;

  int added = 0;
  int removed = 0;

 private:
  ~PresShell() = default;
  mutable std::mutex mLock;
  std::vector<std::pair<nsCOMPtr<nsIRefreshObserver>, int32_t>> mObservers;
};

}  // namespace vemto::test

#endif
