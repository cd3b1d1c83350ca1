// What moves one scroller's pictures through the device: the driver, the
// control thread that draws into one frame buffer while the device scrolls
// the other, and what the page's thread hands it (the next picture, the
// destination, pause and resume). The page's object owns one and destroys
// it with the page.
//
// Locks: mDriverLock before mLock; the ended-scroller list's lock is taken
// innermost. The control thread holds mLock except while it waits for work,
// while the device holds a buffer (the blocking `wait`) and while it fills
// the buffers at first; mDriverLock is held while it fills them and while
// the driver is closed.
#ifndef VEMTO_SCROLLER_SCROLLCONTROL_H
#define VEMTO_SCROLLER_SCROLLCONTROL_H

#include <prthread.h>

#include <functional>
#include <memory>

#include "geometry/Conversions.h"
#include "imx6/nsTrsScrollerDriverBase.h"
#include "mozilla/CondVar.h"
#include "mozilla/Mutex.h"
#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "scroll/OwnedSurface.h"

namespace vemto::scroller {

class ScrollControl final : public std::enable_shared_from_this<ScrollControl> {
 public:
  // Told on the main thread, only while the control is not destroyed.
  struct Notices {
    std::function<void()> ended;  // the picture has passed the destination
    std::function<void()> error;  // the control thread ended on a failure
  };

  struct Setup {
    ChromaSurface surface;  // the frame buffers' geometry (from configure)
    int16_t pixelsPerCycle = 0;
    uint16_t convertedDirection = kRightToLeft;
    uint32_t backgroundColor = 0;
  };

  explicit ScrollControl(Notices notices);
  ~ScrollControl();
  ScrollControl(const ScrollControl&) = delete;
  ScrollControl& operator=(const ScrollControl&) = delete;

  // Takes the driver (open, locked, configured) and starts the control
  // thread; NS_ERROR_UNEXPECTED when no thread can be made.
  nsresult Launch(std::unique_ptr<nsTrsScrollerDriverBase> driver, const Setup& setup);

  // The driver is locked and has its pixel format (callers' "ready").
  bool Ready();
  ChromaUtils* Chroma();
  // The next picture; replaces one not yet started. Any thread.
  void SetNextPicture(OwnedSurface picture);
  bool HasNextPicture();
  // Hands the next picture to the control thread, in front of the
  // destination `converted` (native orientation): NS_ERROR_NOT_INITIALIZED
  // without a device, NS_ERROR_FAILURE without a picture.
  nsresult Start(const Rect& converted, const Rect& area);
  // Moves the destination of the picture being scrolled. Destinations are
  // clipped to the device's area and to the frame buffers; while one is
  // empty (the element off the area, or of no size) the drawing pauses, and
  // it goes on, to the picture's end, once the destination has room again.
  nsresult MoveDestination(const Rect& converted, const Rect& area);
  nsresult SetVisibility(bool visible);
  void Pause();
  void Resume();
  // Closes the device, ends and joins the control thread, and lets go of
  // the pictures. A second call does nothing.
  void Destroy();

  // For a new scroller whose device lock was refused: the device of the
  // first scroller that ended and has not been started since is closed, so
  // that the new one can lock it; that scroller's page hears of it through
  // the error notice. True when one was taken.
  static bool TakeEndedScrollersDevice();

 private:
  // Stores the clipped destination and tells the device; holding mLock.
  nsresult SetDestination(const Rect& converted, const Rect& area);
  static void ThreadEntry(void* self);
  nsresult ControlThread();
  // Closes the driver under both locks and wakes the thread. With
  // `onlyEnded`, only a scroller that ended and was not started again is
  // closed, and it is marked as taken: false when it was not.
  bool TakeOver(bool onlyEnded);
  // The thread's exit: closes the driver, holding mLock on entry.
  nsresult Exit(nsresult result);
  // The thread's exit once it finds the driver closed, holding mLock: quiet
  // after Destroy, a failure (so the page is told) after a take-over.
  nsresult ExitAfterClose();
  // Posts the notice to the main thread; a failure is logged and returned.
  nsresult Post(const std::function<void()> Notices::*notice);
  // Enters or leaves the ended list, holding mLock: the list and mEnded
  // change together, so a listed scroller is one that may be taken.
  void ListAsEnded(bool ended);

  const Notices mNotices;
  std::unique_ptr<nsTrsScrollerDriverBase> mDriver;
  nsCOMPtr<nsILog4Logger> mLogger;
  mozilla::Mutex mLock;
  mozilla::CondVar mCondVar;
  mozilla::Mutex mDriverLock;
  // Guarded by mLock:
  Rect mConverted;
  OwnedSurface mNextBuffer;
  OwnedSurface mPendingBuffer;
  bool mRunning = true;
  bool mEnded = false;  // listed as ended: the scroll is over, none started since
  bool mTaken = false;  // the device was closed for another scroller
  // Set once by Launch, before the thread runs; its data by the thread.
  Setup mSetup;
  PRThread* mThread = nullptr;
  bool mDestroyed = false;  // main thread only
};

}  // namespace vemto::scroller

#endif
