// The scroller device moves a frame buffer across a destination rectangle
// of the screen in ticks; the driver sends its commands, once per state
// change, and owns the two buffers it maps from the video processing unit.
#include "imx6/nsTrsScrollerDriver.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "Log4Sequence.h"
#include "imx6/DeviceIo.h"
#include "vemto/HostEnvironment.h"

// The check of an operation without a result: logs as the others do.
#define ENSURE_SUCCESS_VOID(res)                                                  \
  do {                                                                            \
    if (NS_FAILED(res)) {                                                         \
      vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__, \
                                         "NS_ENSURE_SUCCESS(rv, ) failed");       \
      return;                                                                     \
    }                                                                             \
  } while (0)

namespace vemto::scroller {
namespace {

// Rounds up to a multiple of 32: 216 + 31 = 247 becomes 224, while 224 stays 224.
constexpr uint32_t Round32(uint32_t value) { return (value + 31) & ~31u; }

}  // namespace

nsTrsScrollerDriver::nsTrsScrollerDriver()
    : mLogger(vemto::logservice::GetLogger("scroller.driver")) {}

nsTrsScrollerDriver::~nsTrsScrollerDriver() { close(); }

// Sends one record, using its command number as the request code too. Any nonzero result becomes
// NS_ERROR_FAILURE; `quietErrno` only leaves out the error line for that one errno, and 0 leaves
// out none.
nsresult nsTrsScrollerDriver::doIoctl(cmd_scroller_t& cmd, int quietErrno) {
  // Copied once, so the call and the log line name the same descriptor even if close() changes mFd
  // during the call.
  int fd = mFd;
  int result = Devices().Ioctl(fd, cmd.command(), &cmd);
  if (result != 0) {
    // Saved first, because logging may itself change errno.
    int error = errno;
    if (quietErrno && error == quietErrno) return NS_ERROR_FAILURE;
    LOG4_ERROR(mLogger, "ioctl fd %d cmd %d failed (error %d, errno %d)", fd, int(cmd.command()),
               result, error);
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

nsresult nsTrsScrollerDriver::create() {
  std::string path = vemto::DevicePath(kScrollerDevice);
  mFd = Devices().Open(path, O_RDWR);
  if (mFd < 0) {
    int error = errno;
    LOG4_ERROR(mLogger, "failed to open device %s (errno %d)", path.c_str(), error);
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

// Asks the device only when the lock is not yet held. mLocked is the precondition that the
// configuring, buffer and display methods below check, so this comes right after create().
nsresult nsTrsScrollerDriver::lock() {
  NS_ENSURE_TRUE(mFd != -1, NS_ERROR_NOT_INITIALIZED);
  if (mLocked) return NS_OK;
  cmd_scroller_t cmd(kCmdLock);
  nsresult rv = doIoctl(cmd);
  if (NS_SUCCEEDED(rv)) mLocked = true;
  return rv;
}

void nsTrsScrollerDriver::unlock() {
  if (!mLocked) return;
  cmd_scroller_t cmd(kCmdUnlock);
  nsresult rv = doIoctl(cmd);
  // Whatever the device says, this driver no longer counts on the lock.
  mLocked = false;
  ENSURE_SUCCESS_VOID(rv);
}

// Has to succeed before configure() and allocSurfaces(), which both refuse to work without
// mChroma.
nsresult nsTrsScrollerDriver::configureChroma() {
  mChroma = ChromaUtils::create(kChromaXBGR32);
  NS_ENSURE_TRUE(mChroma, NS_ERROR_FAILURE);
  return NS_OK;
}

// Sizes the surface, then works out how far one cycle scrolls and sends that to the device. On
// 1920x1080 with a horizontal direction the surface is 2880x224 and the travel 960. A
// pixelsPerTick of -3 becomes a step of -2, 960 / 2 = 480 ticks are cut to a refresh rate of 60,
// and the cycle is -120 pixels. `surface` and `pixelsPerCycle` are filled before the device
// answers, so use them only when the call succeeds.
nsresult nsTrsScrollerDriver::configure(uint32_t, int16_t pixelsPerTick, int16_t& pixelsPerCycle,
                                        uint16_t direction, ChromaSurface& surface,
                                        uint16_t displayWidth, uint16_t displayHeight,
                                        uint16_t refreshRate) {
  NS_ENSURE_TRUE(mLocked && mChroma, NS_ERROR_NOT_INITIALIZED);
  const bool horizontal = direction < 2;
  if (horizontal) {
    surface.height = Round32(displayHeight / 5u);
    surface.width = Round32((uint32_t(displayWidth) * 3) >> 1);
  } else {
    surface.height = Round32((uint32_t(displayHeight) * 3) >> 1);
    surface.width = Round32(displayWidth / 5u);
  }
  surface.stride = mChroma->stride(surface.width);

  // An even step: odd values go up by one (3 -> 4, -3 -> -2), none is 2.
  int32_t step = pixelsPerTick;
  if (step % 2 != 0) step += 1;
  if (step == 0) step = 2;

  // The room the surface has beyond the display along the scroll axis, which is how far the
  // picture can move before it runs out of buffer.
  const uint16_t travel = horizontal ? uint16_t(surface.width - displayWidth)
                                     : uint16_t(surface.height - displayHeight);
  // Bytes per pixel of movement: one pixel sideways, but a whole row up or down.
  const int32_t unit = int32_t(horizontal ? mChroma->bytesPerPixel() : surface.stride);
  // A step longer than the travel would give a cycle of no ticks: the
  // picture would never move. Such a step is cut to the (even) travel.
  const int32_t longest = travel & ~1;
  // A travel of 0 or 1 makes the step 0 here; the next line then avoids the division, and the call
  // fails on zero ticks.
  if (std::abs(step) > longest) step = step < 0 ? -longest : longest;
  uint32_t ticks = step != 0 ? travel / uint32_t(std::abs(step)) : 0;
  // With the speed given per refresh, this holds a cycle to one second at most.
  if (ticks > refreshRate) ticks = refreshRate;
  // Ticks times step is at most the travel in size, so the 16-bit range check can fail only for
  // travels above 32767.
  const int32_t cycle = int32_t(ticks) * step;
  if (ticks == 0 || cycle > std::numeric_limits<int16_t>::max() ||
      cycle < std::numeric_limits<int16_t>::min()) {
    LOG4_ERROR(mLogger, "no scroll cycle fits (travel %d, step %d, refresh rate %d)", int(travel),
               int(step), int(refreshRate));
    return NS_ERROR_FAILURE;
  }
  pixelsPerCycle = int16_t(cycle);
  const int32_t bytesPerTick = step * unit;
  LOG4_DEBUG(mLogger,
             "pixelsPerTick %d nbTicks %d pixelsPerTicks %d bytesPerPixel %d bytesPerTick %d",
             int(step), int(ticks), int(cycle), int(unit), int(bytesPerTick));

  cmd_scroller_t cmd(kCmdConfigure);
  cmd.put<int32_t>(4, bytesPerTick);
  cmd.put<uint8_t>(8, ScrollCode(direction));
  cmd.put<uint16_t>(10, uint16_t(ticks));
  // For a negative step this is the whole cycle in bytes: 60 ticks of -8 bytes give 480, so that
  // stepping down ends at 0 and not before the buffer.
  cmd.put<int32_t>(12, step < 0 ? int32_t(ticks) * -bytesPerTick : 0);
  nsresult rv = doIoctl(cmd);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The request takes a pointer, so the address goes through a local copy. A failure is only logged,
// since the callers are already cleaning up.
void nsTrsScrollerDriver::giveBack(int ipu, uint32_t paddr) {
  uint32_t address = paddr;
  int result = Devices().Ioctl(ipu, kIpuFree, &address);
  if (result != 0) LOG4_ERROR(mLogger, "ioctl IPU_FREE failed (%d)", result);
}

// Unmaps before giving the memory back, so that no mapping in this process is meant to outlast the
// allocation. Failures are logged and the rest still runs. Resetting the entry clears `allocated`,
// which turns a second call into a no-op.
void nsTrsScrollerDriver::releaseBuffer(int ipu, int index) {
  Buffer& buffer = mBuffers[index];
  if (!buffer.allocated) return;
  LOG4_DEBUG(mLogger, "Free buffer %d paddr 0x%x size %d", index, buffer.paddr, int(buffer.size));
  int result = Devices().Unmap(buffer.vaddr, buffer.size);
  if (result != 0) LOG4_ERROR(mLogger, "munmap failed (%d)", result);
  giveBack(ipu, buffer.paddr);
  buffer = Buffer();
}

// Gets both buffers or neither: each is allocated from the video processing unit, then mapped
// through the same descriptor. Needs the lock and the chroma, normally with the sizes that
// configure() worked out.
nsresult nsTrsScrollerDriver::allocSurfaces(uint16_t width, uint16_t height, uint32_t stride) {
  NS_ENSURE_TRUE(mLocked && mChroma, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(stride < std::numeric_limits<uint16_t>::max(), NS_ERROR_FAILURE);
  // Refuses a second allocation while surfaces exist, because it would overwrite the records
  // needed to release the first pair.
  bool allNull = !mSurfaces[0].data && !mSurfaces[1].data;
  NS_ENSURE_TRUE(allNull, NS_ERROR_FAILURE);
  int ipu = Devices().Open(vemto::DevicePath(kIpuDevice), O_RDWR);
  if (ipu < 0) {
    LOG4_ERROR(mLogger, "open /dev/mxc_ipu failed");
    return NS_ERROR_FAILURE;
  }
  for (int i = 0; i < 2; ++i) {
    const uint32_t size = uint32_t(height) * stride;
    uint32_t paddr = size;
    int result = Devices().Ioctl(ipu, kIpuAlloc, &paddr);
    // Starting from MAP_FAILED sends a failed allocation and a failed mapping down the same path.
    void* vaddr = MAP_FAILED;
    if (result == 0)
      vaddr = Devices().Map(size, PROT_READ | PROT_WRITE, MAP_SHARED, ipu, off_t(paddr));
    if (result != 0 || vaddr == MAP_FAILED) {
      LOG4_ERROR(mLogger, "ioctl IPU_ALLOC failed (%d)", result);
      // A buffer that was allocated but could not be mapped goes back too.
      if (result == 0) giveBack(ipu, paddr);
      // If the second buffer fails, the first one is released here, so the caller has nothing to
      // undo.
      for (int j = 0; j < i; ++j) releaseBuffer(ipu, j);
      Devices().Close(ipu);
      return NS_ERROR_FAILURE;
    }
    mBuffers[i] = {paddr, vaddr, size, true};
    LOG4_DEBUG(mLogger, "Alloc buffer %d paddr 0x%x size %d", i, paddr, int(size));
  }
  // The mappings stay valid after this close, as mmap keeps them until munmap; destroySurfaces()
  // opens the node again for the release.
  Devices().Close(ipu);
  // The on command takes the stride in 32-bit words: 11520 bytes are 2880.
  mStrideWords = stride >> 2;
  mWidth = width;
  mHeight = height;
  // Published only after both buffers succeeded, so a failed call leaves the surfaces null.
  for (int i = 0; i < 2; ++i)
    mSurfaces[i] = {static_cast<uint8_t*>(mBuffers[i].vaddr), mBuffers[i].size};
  return NS_OK;
}

void nsTrsScrollerDriver::destroySurfaces() {
  int ipu = Devices().Open(vemto::DevicePath(kIpuDevice), O_RDWR);
  if (ipu < 0) {
    LOG4_ERROR(mLogger, "open /dev/mxc_ipu failed");
  } else {
    // Entries that were never allocated are skipped by releaseBuffer(), so this also works when
    // there is nothing to free.
    for (int i = 0; i < 2; ++i) releaseBuffer(ipu, i);
    Devices().Close(ipu);
  }
  mSurfaces[0] = mSurfaces[1] = Surface();
}

// The unnamed parameters are ignored. A rectangle equal to the last accepted one costs no ioctl;
// the fields change only after the device took the new one, so a refused rectangle is sent again
// next time.
nsresult nsTrsScrollerDriver::setDest(int16_t x, int16_t y, uint16_t width, uint16_t height,
                                      int16_t, int16_t, uint16_t, uint16_t) {
  NS_ENSURE_TRUE(mLocked, NS_ERROR_NOT_INITIALIZED);
  if (x == mDestX && y == mDestY && width == mDestWidth && height == mDestHeight) return NS_OK;
  cmd_scroller_t cmd(kCmdSetDest);
  cmd.put<int32_t>(4, x);
  cmd.put<int32_t>(8, y);
  cmd.put<uint16_t>(12, width);
  cmd.put<uint16_t>(14, height);
  nsresult rv = doIoctl(cmd);
  if (NS_FAILED(rv)) {
    LOG4_ERROR(mLogger, "Error while setting dest %d,%d (%d,%d)", int(x), int(y), int(width),
               int(height));
    return rv;
  }
  mDestX = x;
  mDestY = y;
  mDestWidth = width;
  mDestHeight = height;
  return NS_OK;
}

// Like setDest(), talks to the device only on a change; the second parameter is ignored.
nsresult nsTrsScrollerDriver::setVisibility(bool visible, bool) {
  NS_ENSURE_TRUE(mLocked, NS_ERROR_NOT_INITIALIZED);
  if (visible == mVisible) return NS_OK;
  cmd_scroller_t cmd(kCmdSetVisibility);
  cmd.put<uint8_t>(4, visible ? 1 : 0);
  nsresult rv = doIoctl(cmd);
  if (NS_FAILED(rv)) {
    LOG4_ERROR(mLogger, "Error while setting visibility %d", int(visible));
    return rv;
  }
  // Only what the device took is remembered, so a refused change is tried
  // again by the next call.
  mVisible = visible;
  return NS_OK;
}

// Sends nothing to the device; it only confirms that the lock is held.
nsresult nsTrsScrollerDriver::init() {
  NS_ENSURE_TRUE(mLocked, NS_ERROR_NOT_INITIALIZED);
  return NS_OK;
}

// Hands both buffers to the device at once, so both must be allocated first. While mOn is set,
// further calls succeed without sending anything, and their index is ignored.
nsresult nsTrsScrollerDriver::on(uint8_t index) {
  NS_ENSURE_TRUE(mLocked, NS_ERROR_NOT_INITIALIZED);
  if (mOn) return NS_OK;
  for (int i = 0; i < 2; ++i) {
    if (!mBuffers[i].allocated) {
      LOG4_ERROR(mLogger, "no availlable buffer %d", i);
      return NS_ERROR_FAILURE;
    }
  }
  cmd_scroller_t cmd(kCmdOn);
  // The physical addresses go out here; the mapped pointers are for this process only.
  cmd.put<uint32_t>(4, mBuffers[0].paddr);
  cmd.put<uint32_t>(8, mBuffers[1].paddr);
  cmd.put<uint32_t>(12, mWidth);
  cmd.put<uint32_t>(16, mHeight);
  cmd.put<uint32_t>(20, mStrideWords);
  cmd.put<uint8_t>(24, index);
  nsresult rv = doIoctl(cmd);
  NS_ENSURE_SUCCESS(rv, rv);
  mOn = true;
  return NS_OK;
}

nsresult nsTrsScrollerDriver::start() {
  NS_ENSURE_TRUE(mLocked, NS_ERROR_NOT_INITIALIZED);
  if (mStarted) return NS_OK;
  cmd_scroller_t cmd(kCmdStart);
  nsresult rv = doIoctl(cmd);
  NS_ENSURE_SUCCESS(rv, rv);
  mStarted = true;
  return NS_OK;
}

// Succeeds at once when nothing was started. Otherwise a descriptor closed meanwhile (EBADF) still
// returns a failure, only without the error line of doIoctl().
nsresult nsTrsScrollerDriver::wait(uint8_t index) {
  NS_ENSURE_TRUE(mLocked, NS_ERROR_NOT_INITIALIZED);
  if (!mStarted) return NS_OK;
  cmd_scroller_t cmd(kCmdWait);
  cmd.put<uint8_t>(4, index);
  // Waits run while others may close the driver (a Destroy, a take-over):
  // the caller tells whether it still held the device.
  nsresult rv = doIoctl(cmd, EBADF);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Sent on each call, because no last index is remembered; it does not need start() to have run.
nsresult nsTrsScrollerDriver::set(uint8_t index) {
  NS_ENSURE_TRUE(mLocked, NS_ERROR_NOT_INITIALIZED);
  cmd_scroller_t cmd(kCmdSet);
  cmd.put<uint8_t>(4, index);
  nsresult rv = doIoctl(cmd);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// If the device refuses, mOn stays set and a later off() tries again. stop() differs: it clears
// mStarted whatever the answer.
void nsTrsScrollerDriver::off() {
  if (!mOn || !mLocked) return;
  cmd_scroller_t cmd(kCmdOff);
  nsresult rv = doIoctl(cmd);
  ENSURE_SUCCESS_VOID(rv);
  mOn = false;
}

void nsTrsScrollerDriver::stop() {
  if (!mStarted || !mLocked) return;
  cmd_scroller_t cmd(kCmdStop);
  nsresult rv = doIoctl(cmd);
  mStarted = false;
  ENSURE_SUCCESS_VOID(rv);
}

// The order matters: off() and stop() do nothing without the lock, so they come before unlock(),
// and the buffers are released only after the device was told to stop using them. The descriptor
// goes last, since these commands need it.
void nsTrsScrollerDriver::close() {
  if (mFd < 0) return;
  if (mOn) off();
  if (mStarted) stop();
  destroySurfaces();
  if (mLocked) unlock();
  Devices().Close(mFd);
  // Makes a second close(), such as the destructor's, return at once.
  mFd = -1;
  // A driver opened again starts from the device's fresh state.
  mOn = false;
  // Zeroed so that the first real rectangle after reopening differs from the remembered one and is
  // sent.
  mDestX = mDestY = 0;
  mDestWidth = mDestHeight = 0;
  mVisible = false;
}

}  // namespace vemto::scroller
