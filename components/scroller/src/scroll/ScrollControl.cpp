#include "scroll/ScrollControl.h"

#include <pixman.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "Log4Sequence.h"
#include "nsThreadUtils.h"
#include "vemto/FailureCodes.h"

namespace vemto::scroller {
namespace {

// Scrollers that finished a scroll and still hold the device, with the
// innermost lock of the scroller.
struct EndedScroller {
  ScrollControl* control;
  std::weak_ptr<ScrollControl> reference;
};
std::mutex& EndedLock() {
  static std::mutex lock;
  return lock;
}
std::vector<EndedScroller>& EndedScrollers() {
  static std::vector<EndedScroller> list;
  return list;
}

constexpr uint32_t kControlThreadStack = 0x80000;

// One region per frame buffer: where it holds picture pixels.
struct Regions {
  pixman_region32_t dirty[2];
  Regions() {
    pixman_region32_init(&dirty[0]);
    pixman_region32_init(&dirty[1]);
  }
  ~Regions() {
    pixman_region32_fini(&dirty[0]);
    pixman_region32_fini(&dirty[1]);
  }
};

// The span [start, start + length) kept inside [low, low + limit).
void ClipSpan(int32_t& start, uint32_t& length, int64_t low, int64_t limit) {
  const int64_t from = std::max<int64_t>(start, low);
  const int64_t to = std::min<int64_t>(int64_t(start) + length, low + limit);
  start = int32_t(std::min(from, low + limit));
  length = uint32_t(std::max<int64_t>(to - from, 0));
}

// The page may make its element larger than the frame buffers or move it
// off the device's area at any time: the blit centres the picture in the
// destination, so a destination larger than a buffer would draw past it.
Rect ClipDestination(Rect dest, const Rect& area, const ChromaSurface& buffer) {
  if (area.width > 0 && area.height > 0) {
    ClipSpan(dest.x, dest.width, area.x, area.width);
    ClipSpan(dest.y, dest.height, area.y, area.height);
  }
  dest.width = std::min(dest.width, buffer.width);
  dest.height = std::min(dest.height, buffer.height);
  return dest;
}

}  // namespace

ScrollControl::ScrollControl(Notices notices)
    : mNotices(std::move(notices)),
      mLogger(vemto::logservice::GetLogger("scroller")),
      mLock("ScrollControl::mLock"),
      mCondVar(mLock, "ScrollControl::mCondVar"),
      mDriverLock("ScrollControl::mDriverLock") {}

ScrollControl::~ScrollControl() { Destroy(); }

nsresult ScrollControl::Launch(std::unique_ptr<nsTrsScrollerDriverBase> driver,
                               const Setup& setup) {
  mozilla::MutexAutoLock hold(mLock);
  mSetup = setup;
  mDriver = std::move(driver);
  // The thread starts by taking mLock, so it finds everything in place.
  mThread = PR_CreateThread(PR_SYSTEM_THREAD, ThreadEntry, this, PR_PRIORITY_NORMAL,
                            PR_GLOBAL_THREAD, PR_JOINABLE_THREAD, kControlThreadStack);
  if (!mThread) {
    // The device is given back; a later scroller may start its thread.
    LOG4_ERROR(mLogger, "no control thread");
    mDriver->close();
    return NS_ERROR_RESOURCES_SPENT;
  }
  return NS_OK;
}

bool ScrollControl::Ready() {
  mozilla::MutexAutoLock hold(mLock);
  return mDriver && mDriver->locked() && mDriver->chroma();
}

ChromaUtils* ScrollControl::Chroma() {
  mozilla::MutexAutoLock hold(mLock);
  return mDriver ? mDriver->chroma() : nullptr;
}

void ScrollControl::SetNextPicture(OwnedSurface picture) {
  OwnedSurface previous;
  {
    // Under the lock: a copy finishing on a pool thread and Start on the
    // main thread both move this pointer.
    mozilla::MutexAutoLock hold(mLock);
    previous = std::exchange(mNextBuffer, std::move(picture));
  }
}

bool ScrollControl::HasNextPicture() {
  mozilla::MutexAutoLock hold(mLock);
  return bool(mNextBuffer);
}

nsresult ScrollControl::SetDestination(const Rect& converted, const Rect& area) {
  const Rect clipped = ClipDestination(converted, area, mSetup.surface);
  // An empty destination holds the control thread in its wait: the element
  // coming back is what lets it draw again.
  if (clipped != mConverted) mCondVar.Notify();
  mConverted = clipped;
  return mDriver->setDest(int16_t(mConverted.x), int16_t(mConverted.y), uint16_t(mConverted.width),
                          uint16_t(mConverted.height), int16_t(area.x), int16_t(area.y),
                          uint16_t(area.width), uint16_t(area.height));
}

nsresult ScrollControl::Start(const Rect& converted, const Rect& area) {
  OwnedSurface replaced;
  mozilla::MutexAutoLock hold(mLock);
  if (!mDriver || !mDriver->locked() || !mDriver->chroma()) return NS_ERROR_NOT_INITIALIZED;
  if (!mNextBuffer) return NS_ERROR_FAILURE;
  nsresult rv = SetDestination(converted, area);
  NS_ENSURE_SUCCESS(rv, rv);
  replaced = std::exchange(mPendingBuffer, std::move(mNextBuffer));
  // Off the ended list before the page hears NS_OK: from here on no new
  // scroller may take the device, though the thread has not woken yet.
  ListAsEnded(false);
  mCondVar.Notify();
  return NS_OK;
}

nsresult ScrollControl::MoveDestination(const Rect& converted, const Rect& area) {
  mozilla::MutexAutoLock hold(mLock);
  if (!mDriver || !mDriver->locked()) return NS_ERROR_NOT_INITIALIZED;
  return SetDestination(converted, area);
}

nsresult ScrollControl::SetVisibility(bool visible) {
  mozilla::MutexAutoLock hold(mLock);
  if (!mDriver || !mDriver->locked()) return NS_ERROR_NOT_INITIALIZED;
  return mDriver->setVisibility(visible, false);
}

void ScrollControl::Pause() {
  mozilla::MutexAutoLock hold(mLock);
  mRunning = false;
  mCondVar.Notify();
}

void ScrollControl::Resume() {
  mozilla::MutexAutoLock hold(mLock);
  mRunning = true;
  mCondVar.Notify();
}

bool ScrollControl::TakeOver(bool onlyEnded) {
  mozilla::MutexAutoLock driverHold(mDriverLock);
  mozilla::MutexAutoLock hold(mLock);
  if (onlyEnded) {
    if (!mEnded) return false;
    mTaken = true;
  }
  ListAsEnded(false);
  if (mDriver) mDriver->close();
  mCondVar.Notify();
  return true;
}

void ScrollControl::Destroy() {
  if (mDestroyed) return;
  mDestroyed = true;
  LOG4_DEBUG(mLogger, "destroy");
  (void)TakeOver(false);
  if (mThread) PR_JoinThread(mThread);
  mThread = nullptr;
  mozilla::MutexAutoLock hold(mLock);
  mNextBuffer = nullptr;
  mPendingBuffer = nullptr;
}

bool ScrollControl::TakeEndedScrollersDevice() {
  for (;;) {
    std::shared_ptr<ScrollControl> victim;
    {
      std::lock_guard<std::mutex> hold(EndedLock());
      auto& list = EndedScrollers();
      if (list.empty()) return false;
      victim = list.front().reference.lock();
      // One being destroyed closes its device itself.
      if (!victim) {
        list.erase(list.begin());
        continue;
      }
    }
    // Outside the list's lock: the victim's own locks come first. Started
    // again in between, it has left the list and keeps its device.
    if (victim->TakeOver(true)) return true;
  }
}

void ScrollControl::ListAsEnded(bool ended) {
  mEnded = ended;
  std::lock_guard<std::mutex> hold(EndedLock());
  auto& list = EndedScrollers();
  auto found = std::find_if(list.begin(), list.end(),
                            [this](const EndedScroller& e) { return e.control == this; });
  if (ended && found == list.end()) list.push_back({this, weak_from_this()});
  if (!ended && found != list.end()) list.erase(found);
}

nsresult ScrollControl::Post(const std::function<void()> Notices::*notice) {
  std::weak_ptr<ScrollControl> weak = weak_from_this();
  nsresult rv =
      NS_DispatchToMainThread(NS_NewRunnableFunction("ScrollControl::Post", [weak, notice] {
        std::shared_ptr<ScrollControl> self = weak.lock();
        if (self && !self->mDestroyed && self->mNotices.*notice) (self->mNotices.*notice)();
      }));
  if (NS_FAILED(rv)) LOG4_ERROR(mLogger, "unable to create runnable");
  return rv;
}

void ScrollControl::ThreadEntry(void* self) {
  auto* control = static_cast<ScrollControl*>(self);
  if (NS_FAILED(control->ControlThread())) (void)control->Post(&Notices::error);
}

nsresult ScrollControl::Exit(nsresult result) {
  mLock.Unlock();
  mozilla::MutexAutoLock driverHold(mDriverLock);
  mozilla::MutexAutoLock hold(mLock);
  // A scroller without its device has nothing to give a new one.
  ListAsEnded(false);
  mDriver->close();
  return result;
}

nsresult ScrollControl::ExitAfterClose() {
  // The waits run without the locks: Destroy or a take-over may close the
  // driver under one, which then fails (EBADF) with nothing wrong. After
  // Destroy a closed driver is the end of the scroll; after a take-over the
  // page still holds this scroller and is told it lost the device.
  LOG4_DEBUG(mLogger, "exit thread");
  if (mTaken) {
    LOG4_WARN(mLogger, "device taken by another scroller");
    return Exit(NS_ERROR_NOT_INITIALIZED);
  }
  return Exit(NS_OK);
}

nsresult ScrollControl::ControlThread() {
  LOG4_DEBUG(mLogger, "start control Thread");
  mLock.Lock();
  nsTrsScrollerDriverBase& driver = *mDriver;
  ChromaUtils& chroma = *driver.chroma();
  ChromaSurface& surface = mSetup.surface;
  const uint32_t background = mSetup.backgroundColor;
  const int32_t c = mSetup.pixelsPerCycle;
  const bool horizontal = IsHorizontal(mSetup.convertedDirection);
  if (!driver.locked()) return ExitAfterClose();
  if (NS_FAILED(driver.allocSurfaces(uint16_t(surface.width), uint16_t(surface.height),
                                     surface.stride))) {
    LOG4_ERROR(mLogger, "error with alloc surface");
    return Exit(NS_ERROR_FAILURE);
  }
  Regions regions;

  // The buffers start as background, filled without mLock.
  mLock.Unlock();
  {
    mozilla::MutexAutoLock driverHold(mDriverLock);
    // Destroyed (or taken over) while mLock was let go: the buffers are gone.
    if (!driver.locked()) {
      LOG4_DEBUG(mLogger, "exit thread");
      return NS_OK;
    }
    for (uint8_t i = 0; i < 2; ++i) {
      ChromaSurface buffer = surface;
      buffer.data = driver.surface(i);
      if (NS_FAILED(chroma.fill(buffer, {0, 0, buffer.width, buffer.height}, background))) {
        LOG4_ERROR(mLogger, "failed to fill surface");
        mozilla::MutexAutoLock hold(mLock);
        driver.close();
        return NS_ERROR_FAILURE;
      }
    }
  }
  mLock.Lock();

  OwnedSurface current;
  bool inFlight[2] = {false, false};
  int32_t offset = 0;
  uint8_t index = 0;
  bool initialised = false;
  for (;;) {
    // Woken by whatever changes these: Start (a picture), SetDestination
    // (the destination, empty while the element is off the device's area or
    // has no size), Pause and Resume, and the driver closed (Destroy, or the
    // device taken by another scroller).
    while (driver.locked() && ((!mPendingBuffer && !current) || mConverted.width == 0 ||
                               mConverted.height == 0 || !mRunning)) {
      LOG4_DEBUG(mLogger, "wait for buffer");
      mCondVar.Wait();
      LOG4_DEBUG(mLogger, "wait for buffer done");
    }
    // Before init, which needs the device: a scroller destroyed before it
    // ever drew (its element never on the device's area) ends as quietly
    // as one that drew.
    if (!driver.locked()) return ExitAfterClose();
    if (!initialised && NS_FAILED(driver.init())) {
      LOG4_ERROR(mLogger, "error with init driver");
      return Exit(NS_ERROR_FAILURE);
    }
    surface.data = driver.surface(index);
    const uint32_t destLength = horizontal ? mConverted.width : mConverted.height;
    auto align = [&](int32_t v) {
      return int32_t(horizontal ? chroma.alignWidth(uint32_t(v)) : chroma.alignHeight(uint32_t(v)));
    };
    if (mPendingBuffer) {
      LOG4_DEBUG(mLogger, "new buffer");
      current = std::move(mPendingBuffer);
      const int32_t length = int32_t(horizontal ? current->width : current->height);
      if (c >= 1) {
        // The picture enters at the far edge of the destination.
        offset = align(int32_t(destLength));
      } else {
        const int32_t v = c + length;
        offset = v > 0 ? -align(v) : align(-v);
      }
    } else {
      offset -= c;
    }
    const int32_t length = int32_t(horizontal ? current->width : current->height);

    if (inFlight[index]) {
      LOG4_DEBUG(mLogger, "do wait");
      mLock.Unlock();
      nsresult rv = driver.wait(index);
      mLock.Lock();
      if (!driver.locked()) return ExitAfterClose();
      if (NS_FAILED(rv)) {
        LOG4_ERROR(mLogger, "wait failed");
        return Exit(NS_ERROR_FAILURE);
      }
      LOG4_DEBUG(mLogger, "do wait done");
      inFlight[index] = false;
    }

    const int32_t skip = offset < 1 ? -offset : 0;
    const int32_t bufferLength = int32_t(horizontal ? surface.width : surface.height);
    const int32_t n = std::min(length - skip, bufferLength - offset);
    pixman_box32_t blitted = {0, 0, 0, 0};
    if (n > 0) {
      LOG4_DEBUG(mLogger, "do blit");
      const int32_t start = std::max(offset, 0);
      pixman_rectangle32_t rect;
      uint32_t srcX, srcY;
      if (horizontal) {
        rect.x = start;
        rect.width = uint32_t(std::min(n, int32_t(surface.width) - start));
        const uint32_t h = std::min(current->height, surface.height), d = mConverted.height;
        // Centred across the axis: a taller picture loses rows at both edges.
        if (d < h) {
          srcY = (h - d) >> 1, rect.y = 0, rect.height = h - srcY;
        } else {
          srcY = 0, rect.y = int32_t((d - h) >> 1), rect.height = h;
        }
        srcX = uint32_t(skip);
      } else {
        rect.y = start;
        rect.height = uint32_t(std::min(n, int32_t(surface.height) - start));
        const uint32_t w = std::min(surface.width, current->width), d = mConverted.width;
        if (d < w) {
          srcX = (w - d) >> 1, rect.x = 0, rect.width = w - srcX;
        } else {
          srcX = 0, rect.x = int32_t((d - w) >> 1), rect.width = w;
        }
        srcY = uint32_t(skip);
      }
      if (NS_FAILED(chroma.blt(*current, surface, srcX, srcY, rect))) {
        LOG4_ERROR(mLogger, "failed to blit surface");
        return Exit(NS_ERROR_FAILURE);
      }
      LOG4_DEBUG(mLogger, "do blit done");
      blitted = {rect.x, rect.y, rect.x + int32_t(rect.width), rect.y + int32_t(rect.height)};
      pixman_region32_t drawn;
      pixman_region32_init_rect(&drawn, rect.x, rect.y, rect.width, rect.height);
      pixman_region32_subtract(&regions.dirty[index], &regions.dirty[index], &drawn);
      pixman_region32_fini(&drawn);
    }

    // What the picture left behind in this buffer becomes background again.
    LOG4_DEBUG(mLogger, "do fill");
    int count = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(&regions.dirty[index], &count);
    for (int i = 0; i < count; ++i) {
      const pixman_box32_t& b = boxes[i];
      if (NS_FAILED(chroma.fill(surface, {b.x1, b.y1, uint32_t(b.x2 - b.x1), uint32_t(b.y2 - b.y1)},
                                background)))
        break;
    }
    LOG4_DEBUG(mLogger, "fill done");

    bool goesOn;
    pixman_region32_fini(&regions.dirty[index]);
    if (n < 1) {
      pixman_region32_init(&regions.dirty[index]);
      goesOn = false;
    } else {
      pixman_region32_init_rect(&regions.dirty[index], blitted.x1, blitted.y1,
                                uint32_t(blitted.x2 - blitted.x1),
                                uint32_t(blitted.y2 - blitted.y1));
      const int32_t rectStart = horizontal ? blitted.x1 : blitted.y1;
      goesOn = c >= 1 || rectStart < int32_t(destLength) - c;
    }
    const uint8_t next = uint8_t(1 - index);

    if (goesOn) {
      LOG4_DEBUG(mLogger, "SET");
      if (NS_FAILED(driver.set(index))) {
        LOG4_ERROR(mLogger, "failed to set image");
        return Exit(NS_ERROR_FAILURE);
      }
      LOG4_DEBUG(mLogger, "ON");
      if (NS_FAILED(driver.on(index))) {
        LOG4_ERROR(mLogger, "failed to set on");
        return Exit(NS_ERROR_FAILURE);
      }
      if (inFlight[next]) {
        LOG4_DEBUG(mLogger, "START");
        if (NS_FAILED(driver.start())) {
          LOG4_ERROR(mLogger, "failed to start");
          return Exit(NS_ERROR_FAILURE);
        }
        LOG4_DEBUG(mLogger, "START done");
      }
      inFlight[index] = true;
      index = next;
      initialised = true;
      continue;
    }

    // The picture has left the destination: let the device finish and stop.
    if (NS_FAILED(driver.set(index))) {
      LOG4_ERROR(mLogger, "failed to set image");
      return Exit(NS_ERROR_FAILURE);
    }
    (void)driver.start();
    mLock.Unlock();
    nsresult rv = driver.wait(next);
    mLock.Lock();
    if (!driver.locked()) return ExitAfterClose();
    if (NS_FAILED(rv)) {
      LOG4_ERROR(mLogger, "wait failed");
      return Exit(NS_ERROR_FAILURE);
    }
    driver.off();
    driver.stop();
    inFlight[0] = inFlight[1] = false;
    LOG4_DEBUG(mLogger, "say ended");
    current = nullptr;
    // Listed before the page hears of the end, which it may answer with a
    // new scroller; not when Start already handed over the next picture,
    // as that scroll is not over.
    if (!mPendingBuffer) ListAsEnded(true);
    // Without the notice the page would wait for this scroll forever (Exit
    // takes it off the list).
    if (NS_FAILED(Post(&Notices::ended))) return Exit(NS_ERROR_FAILURE);
    initialised = true;
  }
}

}  // namespace vemto::scroller
