// The command record of the scroller device and the buffer requests of the
// video processing unit: the device's own binary interface.
#ifndef VEMTO_SCROLLER_SCROLLERCOMMANDS_H
#define VEMTO_SCROLLER_SCROLLERCOMMANDS_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace vemto::scroller {

// The device's numbers; each is also the request code of its ioctl call.
enum ScrollerCommand : uint32_t {
  kCmdLock = 0,
  kCmdUnlock = 1,
  kCmdConfigure = 7,
  kCmdSetDest = 8,
  kCmdSet = 9,
  kCmdOn = 10,
  kCmdStart = 11,
  kCmdWait = 12,
  kCmdOff = 13,
  kCmdStop = 14,
  kCmdSetVisibility = 15,
};

// Scroll codes of command 7, by direction in native orientation.
constexpr uint8_t ScrollCode(uint16_t direction) {
  constexpr uint8_t kCodes[] = {1, 2, 4, 3};  // right-to-left, left-to-right, bottom-up, top-down
  return direction < 4 ? kCodes[direction] : 0;
}

static_assert(std::endian::native == std::endian::little,
              "the device's records are little-endian and are filled in place");

// 28 bytes, little-endian: the command number, then its payload at fixed
// offsets. Bytes a command does not name mean nothing to the device.
struct cmd_scroller_t {
  uint8_t bytes[28] = {};

  explicit cmd_scroller_t(uint32_t command) { put<uint32_t>(0, command); }
  uint32_t command() const { return get<uint32_t>(0); }

  template <class T>
  void put(size_t offset, T value) {
    memcpy(bytes + offset, &value, sizeof value);
  }
  template <class T>
  T get(size_t offset) const {
    T value;
    memcpy(&value, bytes + offset, sizeof value);
    return value;
  }
};
static_assert(sizeof(cmd_scroller_t) == 28);

// The video processing unit's buffer requests: the argument points at a
// uint32 holding the size on entry and the physical address on return
// (allocation), or the physical address (release).
constexpr unsigned long kIpuAlloc = 0xC0044903;
constexpr unsigned long kIpuFree = 0x40044904;

constexpr char kScrollerDevice[] = "/dev/vemto-scroller";
constexpr char kIpuDevice[] = "/dev/mxc_ipu";

}  // namespace vemto::scroller

#endif
