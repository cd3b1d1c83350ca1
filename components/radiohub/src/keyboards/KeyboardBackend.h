// Where the hub's virtual keyboards live: the kernel's uinput device when
// the device root maps "/dev/uinput" to a node, otherwise a sink file in the
// profile folder that takes the same records. The choice is made once per
// process, at the first keyboard, and logged once.
#ifndef RADIOHUB_KEYBOARDS_KEYBOARDBACKEND_H
#define RADIOHUB_KEYBOARDS_KEYBOARDBACKEND_H

#include <linux/uinput.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "nsError.h"
#include "nsString.h"

namespace vemto::radiohub {

class KeyboardBackend {
 public:
  virtual ~KeyboardBackend() = default;
  // A new keyboard named `aName` that types the keys `aKeys`; `aHandle`
  // names it in the calls below.
  virtual nsresult Create(const nsACString& aName, std::span<const uint16_t> aKeys,
                          int* aHandle) = 0;
  virtual nsresult Emit(int aHandle, uint16_t aType, uint16_t aCode, int32_t aValue) = 0;
  virtual void Destroy(int aHandle) = 0;
};

// Shared by every keyboard made on it, so a keyboard always goes where it
// was made.
std::shared_ptr<KeyboardBackend> Keyboards();

// The sink's file: records of a 32-bit handle and a 32-bit kind, then the
// kind's structure — 0 creation (`uinput_user_dev`), 1 event (`input_event`),
// 2 destruction (nothing).
enum class SinkRecord : uint32_t { Create = 0, Event = 1, Destroy = 2 };
inline constexpr char kSinkFileName[] = "virtual-keyboards";

namespace testing {
// The next opening of the backend fails.
void FailOpen(bool aFail);
// The `aNth` creation from now fails (0: none).
void FailCreation(int aNth);
// The next keyboard chooses the backend again.
void ChooseKeyboardsAgain();
}  // namespace testing

}  // namespace vemto::radiohub

#endif
