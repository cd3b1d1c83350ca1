// What the scroller asks of a scroller device: a driver for another board
// can take this one's place. The owner serialises calls (see the scroller's
// driver lock); `wait` blocks and is called without the owner's main lock.
#ifndef VEMTO_SCROLLER_NSTRSSCROLLERDRIVERBASE_H
#define VEMTO_SCROLLER_NSTRSSCROLLERDRIVERBASE_H

#include <cstdint>

#include "chroma/ChromaSurface.h"
#include "chroma/ChromaUtils.h"
#include "nsError.h"
#include "nscore.h"

namespace vemto::scroller {

class nsTrsScrollerDriverBase {
 public:
  virtual ~nsTrsScrollerDriverBase() = default;
  virtual nsresult create() = 0;
  virtual nsresult lock() = 0;
  virtual void unlock() = 0;
  virtual nsresult configureChroma() = 0;
  virtual nsresult configure(uint32_t colour, int16_t pixelsPerTick, int16_t& pixelsPerCycle,
                             uint16_t direction, ChromaSurface& surface, uint16_t displayWidth,
                             uint16_t displayHeight, uint16_t refreshRate) = 0;
  virtual nsresult allocSurfaces(uint16_t width, uint16_t height, uint32_t stride) = 0;
  virtual void destroySurfaces() = 0;
  virtual nsresult setDest(int16_t x, int16_t y, uint16_t width, uint16_t height, int16_t areaX,
                           int16_t areaY, uint16_t areaWidth, uint16_t areaHeight) = 0;
  virtual nsresult setVisibility(bool visible, bool immediate) = 0;
  virtual nsresult init() = 0;
  virtual nsresult on(uint8_t index) = 0;
  virtual nsresult start() = 0;
  virtual nsresult wait(uint8_t index) = 0;
  virtual nsresult set(uint8_t index) = 0;
  virtual void off() = 0;
  virtual void stop() = 0;
  virtual void close() = 0;

  // The device is open and locked for this driver.
  virtual bool locked() const = 0;
  // Where buffer `index` is mapped (null before allocSurfaces).
  virtual uint8_t* surface(uint8_t index) const = 0;
  // The pixel format chosen by configureChroma (null before).
  virtual ChromaUtils* chroma() const = 0;
};

}  // namespace vemto::scroller

#endif
