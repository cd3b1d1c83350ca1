/*
 * Keeps what components ask of a page's style, canvas and presentation in plain containers that
 * tests read directly. Style names and values are stored as UTF-8 and turned back into UTF-16 on
 * reading. A surface hands out its own pixel memory, while the presentation keeps its observers
 * under a lock and calls them outside it.
 */
#include "vemto/PageParts.h"

#include <algorithm>
#include <cstring>

#include "nsString.h"

namespace vemto::test {

namespace {
std::string Utf8(const nsAString& aText) { return NS_ConvertUTF16toUTF8(aText).get(); }
}  // namespace

NS_IMPL_ISUPPORTS(InlineStyle, nsIDOMCSSStyleDeclaration)

NS_IMETHODIMP InlineStyle::GetPropertyValue(const nsAString& aName, nsAString& _retval) {
  // A property that was not set gives an empty string and still succeeds.
  _retval.Truncate();
  auto it = values.find(Utf8(aName));
  if (it != values.end()) CopyUTF8toUTF16(nsDependentCString(it->second.c_str()), _retval);
  return NS_OK;
}

NS_IMETHODIMP InlineStyle::SetProperty(const nsAString& aName, const nsAString& aValue,
                                       const nsAString& aPriority) {
  // `sets` keeps repeated calls and the priority; `values` holds only the latest value of a name.
  sets.push_back({Utf8(aName), Utf8(aValue), Utf8(aPriority)});
  values[Utf8(aName)] = Utf8(aValue);
  return NS_OK;
}

NS_IMPL_ISUPPORTS(CanvasSurface, nsICanvasSurface)

CanvasSurface::CanvasSurface(int32_t aWidth, int32_t aHeight, int32_t aStride, uint32_t aFill)
    : width(aWidth), height(aHeight), stride(aStride), bytes(size_t(aStride) * size_t(aHeight)) {
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) SetPixel(x, y, aFill);
  }
}

void CanvasSurface::SetPixel(int32_t aX, int32_t aY, uint32_t aWord) {
  // Rows start `stride` bytes apart, so with width 2 and stride 12, pixel (1, 1) starts at byte 12
  // + 4 = 16, and bytes 8 to 11 are padding that stays zero. The position must lie inside the
  // surface, with a stride of at least 4 * width.
  memcpy(bytes.data() + size_t(aY) * size_t(stride) + size_t(aX) * 4, &aWord, 4);
}

NS_IMETHODIMP CanvasSurface::GetWidth(int32_t* aWidth) {
  *aWidth = width;
  return NS_OK;
}
NS_IMETHODIMP CanvasSurface::GetHeight(int32_t* aHeight) {
  *aHeight = height;
  return NS_OK;
}
NS_IMETHODIMP CanvasSurface::GetStride(int32_t* aStride) {
  *aStride = stride;
  return NS_OK;
}
NS_IMETHODIMP CanvasSurface::GetOpaque(bool* aOpaque) {
  *aOpaque = opaque;
  return NS_OK;
}
// The pointer leads into `bytes`, which the surface owns: it lasts only as long as the surface and
// while `bytes` is not resized.
NS_IMETHODIMP CanvasSurface::GetData(uint8_t** aData) {
  *aData = bytes.data();
  return NS_OK;
}

NS_IMPL_ISUPPORTS(PresShell, nsIPresShell)

NS_IMETHODIMP PresShell::AddRefreshObserver(nsIRefreshObserver* aObserver, int32_t aFlushType) {
  if (!aObserver) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> hold(mLock);
  // The same observer may be added twice; it is then told twice and needs two removals.
  mObservers.emplace_back(aObserver, aFlushType);
  ++added;
  return NS_OK;
}

NS_IMETHODIMP PresShell::RemoveRefreshObserver(nsIRefreshObserver* aObserver, int32_t aFlushType,
                                               bool* _retval) {
  std::lock_guard<std::mutex> hold(mLock);
  // Both observer and flush type must match, and only the first match goes. Finding none is no
  // error: the answer is false.
  auto it = std::find_if(mObservers.begin(), mObservers.end(), [&](const auto& entry) {
    return entry.first == aObserver && entry.second == aFlushType;
  });
  *_retval = it != mObservers.end();
  if (*_retval) {
    mObservers.erase(it);
    ++removed;
  }
  return NS_OK;
}

void PresShell::Refresh(uint64_t aTime) {
  // The observers are copied, with references, so that one may add or remove observers from
  // WillRefresh: `mLock` is not recursive, and holding it there would deadlock. One removed during
  // the round is still told; one added waits for the next.
  std::vector<nsCOMPtr<nsIRefreshObserver>> told;
  {
    std::lock_guard<std::mutex> hold(mLock);
    for (const auto& entry : mObservers) told.push_back(entry.first);
  }
  for (const auto& observer : told) observer->WillRefresh(aTime);
}

size_t PresShell::Observers() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mObservers.size();
}

}  // namespace vemto::test
