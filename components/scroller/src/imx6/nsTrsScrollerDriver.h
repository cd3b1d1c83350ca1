// The driver of the board's scroller device and of the two frame buffers it
// takes from the video processing unit. Every device call goes through
// DeviceIo, so tests run it against simulated devices.
#ifndef VEMTO_SCROLLER_NSTRSSCROLLERDRIVER_H
#define VEMTO_SCROLLER_NSTRSSCROLLERDRIVER_H

#include <atomic>

#include "imx6/ScrollerCommands.h"
#include "imx6/nsTrsScrollerDriverBase.h"
#include "nsCOMPtr.h"
#include "nsILog4Logger.h"

namespace vemto::scroller {

class nsTrsScrollerDriver final : public nsTrsScrollerDriverBase {
 public:
  nsTrsScrollerDriver();
  ~nsTrsScrollerDriver() override;
  nsTrsScrollerDriver(const nsTrsScrollerDriver&) = delete;
  nsTrsScrollerDriver& operator=(const nsTrsScrollerDriver&) = delete;

  nsresult create() override;
  nsresult lock() override;
  void unlock() override;
  nsresult configureChroma() override;
  nsresult configure(uint32_t colour, int16_t pixelsPerTick, int16_t& pixelsPerCycle,
                     uint16_t direction, ChromaSurface& surface, uint16_t displayWidth,
                     uint16_t displayHeight, uint16_t refreshRate) override;
  nsresult allocSurfaces(uint16_t width, uint16_t height, uint32_t stride) override;
  void destroySurfaces() override;
  nsresult setDest(int16_t x, int16_t y, uint16_t width, uint16_t height, int16_t areaX,
                   int16_t areaY, uint16_t areaWidth, uint16_t areaHeight) override;
  nsresult setVisibility(bool visible, bool immediate) override;
  nsresult init() override;
  nsresult on(uint8_t index) override;
  nsresult start() override;
  nsresult wait(uint8_t index) override;
  nsresult set(uint8_t index) override;
  void off() override;
  void stop() override;
  void close() override;

  bool locked() const override { return mLocked; }
  uint8_t* surface(uint8_t index) const override { return mSurfaces[index & 1].data; }
  ChromaUtils* chroma() const override { return mChroma; }

 private:
  struct Surface {
    uint8_t* data = nullptr;
    uint32_t size = 0;
  };
  struct Buffer {
    uint32_t paddr = 0;
    void* vaddr = nullptr;
    uint32_t size = 0;
    bool allocated = false;
  };

  // A failure is logged, but for `quietErrno`, which the caller judges.
  nsresult doIoctl(cmd_scroller_t& cmd, int quietErrno = 0);
  // Unmaps and gives back buffer `index` over the open IPU descriptor.
  void releaseBuffer(int ipu, int index);
  void giveBack(int ipu, uint32_t paddr);

  // The flags the blocking `wait` reads while the owner may close the
  // driver from another thread are atomic; the owner's locks order the rest.
  std::atomic<bool> mLocked{false};
  Surface mSurfaces[2];
  ChromaUtils* mChroma = nullptr;
  nsCOMPtr<nsILog4Logger> mLogger;
  std::atomic<int> mFd{-1};
  bool mOn = false;
  std::atomic<bool> mStarted{false};
  int16_t mDestX = 0, mDestY = 0;
  uint16_t mDestWidth = 0, mDestHeight = 0;
  bool mVisible = false;
  Buffer mBuffers[2];
  uint32_t mStrideWords = 0;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
};

}  // namespace vemto::scroller

#endif
