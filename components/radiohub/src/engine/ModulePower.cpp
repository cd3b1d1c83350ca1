// The module's power, wake and reset lines: GPIO value files and the pads'
// mux registers, driven in fixed sequences under the hub monitor.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <span>
#include <string>

#include "Log4Sequence.h"
#include "engine/LineRecorder.h"
#include "engine/ModulePins.h"
#include "engine/PadRegisters.h"
#include "engine/PlatformSleep.h"
#include "hub/nsRadioHub.h"
#include "vemto/HostEnvironment.h"

namespace {

using vemto::radiohub::SleepMicroseconds;

using namespace vemto::radiohub::pins;

// One millisecond in the microseconds that SleepMicroseconds takes.
constexpr uint32_t kMs = 1000;
constexpr uint32_t kFactoryResetSettleUs = 1600000;
constexpr uint32_t kFactoryResetEndUs = 5350000;
constexpr int kFlipCycles = 3;

// One step of a sequence: a GPIO level or a pad setting, then a pause.
struct LineStep {
  // RunLineSteps tells the two sorts of step apart by this pointer alone, so a pad step must leave
  // it null.
  const char* gpio;  // null: a pad step
  int32_t level;
  const char* pad;
  const char* padValue;
  uint32_t pauseUs;
};

constexpr LineStep Gpio(const char* aPath, int32_t aLevel, uint32_t aPauseUs) {
  return {aPath, aLevel, nullptr, nullptr, aPauseUs};
}
constexpr LineStep Pad(const char* aAddress, const char* aValue, uint32_t aPauseUs) {
  return {nullptr, 0, aAddress, aValue, aPauseUs};
}

// Raises gpio33, the supply line, first and hands the pads to the serial link last, when the other
// lines already have their levels.
constexpr LineStep kPowerOn[] = {Gpio(kGpio33, 1, kMs),      Gpio(kGpio34, 0, kMs),
                                 Gpio(kGpio7, 0, kMs),       Gpio(kGpio35, 0, kMs),
                                 Pad(kPadB8, kPadLink, kMs), Pad(kPadB4, kPadLink, kMs),
                                 Pad(kPadB0, kPadLink, kMs)};
// A pulse of about 1 ms on the wake line. gpio33 is raised again first, so the supply is on
// whatever ran before. The sequence ends with the wake line low, which the factory reset's
// toggling starts from.
constexpr LineStep kWake[] = {Gpio(kGpio33, 1, kMs), Gpio(kGpio34, 1, kMs), Gpio(kGpio34, 0, 0)};
constexpr LineStep kPowerOffFirst[] = {Gpio(kGpio7, 0, kMs)};
// After the wake: each pad's GPIO driven low before the pad is handed to
// it, then the module's supply cut.
constexpr LineStep kPowerOffRest[] = {
    Gpio(kGpio192, 0, kMs),     Pad(kPadB0, kPadGpio, kMs), Gpio(kGpio193, 0, kMs),
    Pad(kPadB4, kPadGpio, kMs), Gpio(kGpio194, 0, kMs),     Pad(kPadB8, kPadGpio, 0),
    Gpio(kGpio35, 1, 30 * kMs), Gpio(kGpio34, 0, kMs),      Gpio(kGpio33, 0, 100 * kMs)};

// The line's number in the recorder: "gpio34" of ".../gpio34/value".
std::string GpioName(const char* aPath) {
  // Takes the part between the last two slashes. In /sys/class/gpio/gpio34/value these are at 15
  // and 22, so six characters from 16 on give gpio34. A path without a slash comes back whole.
  const std::string path(aPath);
  const size_t end = path.rfind('/');
  const size_t start = path.rfind('/', end == std::string::npos ? end : end - 1);
  if (end == std::string::npos || start == std::string::npos) return path;
  return path.substr(start + 1, end - start - 1);
}

// Base-detected number text ("0x..", "0..", decimal) whose low 32 bits count.
bool ParseNumber(const char* aText, uint32_t* aValue) {
  if (!aText || !*aText) return false;
  // strtoull reports overflow through errno but does not clear it on success, so an old error
  // would otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(aText, &end, 0);
  // Text after the number is refused too: 5x stops at the x and fails.
  if (errno != 0 || *end != '\0') return false;
  *aValue = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

// Writes one level to a GPIO value file; any value other than zero counts as high. The file is
// opened and closed on each call, so no descriptor outlives it.
nsresult nsRadioHub::WriteGpio(const char* aPath, int32_t aValue) {
  const std::string path = vemto::DevicePath(aPath);
  // A line the board did not export is no error: the sequence goes on.
  const int fd = open(path.c_str(), O_WRONLY | O_SYNC | O_CLOEXEC);
  // Every failure to open ends here, not only a missing file. The caller sees success, and the
  // recorder gets no entry for the line.
  if (fd < 0) return NS_OK;
  const char bytes[2] = {aValue ? '1' : '0', '\0'};
  const ssize_t written = write(fd, bytes, sizeof bytes);
  close(fd);
  if (written <= 0) {
    LOG4_ERROR(mLogger, "Error writing in gpio");
    return NS_ERROR_FAILURE;
  }
  // Reached only after a successful write, so the recorder holds levels that were really written.
  // The name comes from aPath, not from the path DevicePath returned.
  vemto::radiohub::RecordLineWrite(GpioName(aPath), aValue ? 1 : 0);
  return NS_OK;
}

// Both texts must parse before the register is touched, so a bad value cannot lead to a write.
nsresult nsRadioHub::devmem(const char* aAddress, const char* aValue) {
  uint32_t address = 0;
  uint32_t value = 0;
  if (!ParseNumber(aAddress, &address) || !ParseNumber(aValue, &value)) {
    LOG4_ERROR(mLogger, "Devmem refused : address or value is no number");
    return NS_ERROR_FAILURE;
  }
  return vemto::radiohub::WritePadRegister(mLogger, address, value);
}

namespace {

// Drives the steps in order and pauses after each one that asks for it. The first error ends the
// run, and the lines already driven keep their new levels.
nsresult RunLineSteps(nsRadioHub* aHub, std::span<const LineStep> aSteps) {
  for (const LineStep& step : aSteps) {
    nsresult rv =
        step.gpio ? aHub->WriteGpio(step.gpio, step.level) : aHub->devmem(step.pad, step.padValue);
    NS_ENSURE_SUCCESS(rv, rv);
    if (step.pauseUs) SleepMicroseconds(step.pauseUs);
  }
  return NS_OK;
}

}  // namespace

// Seven steps of 1 ms each, so mMonitor is held for at least 7 ms.
nsresult nsRadioHub::Rn4020HwOn() {
  LOG4_DEBUG(mLogger, "Begin %s", "Rn4020HwOn");
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  nsresult rv = RunLineSteps(this, kPowerOn);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "End %s", "Rn4020HwOn");
  return NS_OK;
}

nsresult nsRadioHub::Rn4020HwExitFromDormantAndSleep() {
  LOG4_DEBUG(mLogger, "Begin %s", "Rn4020HwExitFromDormantAndSleep");
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  nsresult rv = RunLineSteps(this, kWake);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "End %s", "Rn4020HwExitFromDormantAndSleep");
  return NS_OK;
}

// Wakes the module between the two halves of the sequence. The pauses add up to 1 + 2 + 136 = 139
// ms, all with mMonitor held; the wake enters it again on the same thread.
nsresult nsRadioHub::Rn4020HwOff() {
  LOG4_DEBUG(mLogger, "Begin %s", "Rn4020HwOff");
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  nsresult rv = RunLineSteps(this, kPowerOffFirst);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Rn4020HwExitFromDormantAndSleep();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = RunLineSteps(this, kPowerOffRest);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "End %s", "Rn4020HwOff");
  return NS_OK;
}

// A full power cycle, a wake and the toggling of the wake line, with settling times between. The
// pauses come to about 8.7 s (139 + 7 + 1600 + 2 + 1600 + 6 + 5350 ms), and mMonitor is held
// throughout, so other threads that need it wait that long. An error returns at once and leaves
// the lines as they are.
nsresult nsRadioHub::Rn4020HwFactoryReset() {
  LOG4_DEBUG(mLogger, "Begin %s", "Rn4020HwFactoryReset");
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  nsresult rv = Rn4020HwOff();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Rn4020HwOn();
  NS_ENSURE_SUCCESS(rv, rv);
  SleepMicroseconds(kFactoryResetSettleUs);
  rv = Rn4020HwExitFromDormantAndSleep();
  NS_ENSURE_SUCCESS(rv, rv);
  SleepMicroseconds(kFactoryResetSettleUs);
  // Toggling the wake line three times asks the module for its factory
  // settings.
  for (int cycle = 0; cycle < kFlipCycles; ++cycle) {
    // The wake sequence left this line low, so the first cycle also begins with a real rise.
    rv = WriteGpio(kGpio34, 1);
    NS_ENSURE_SUCCESS(rv, rv);
    SleepMicroseconds(kMs);
    LOG4_DEBUG(mLogger, "Reset Flip Cycle");
    rv = WriteGpio(kGpio34, 0);
    NS_ENSURE_SUCCESS(rv, rv);
    SleepMicroseconds(kMs);
  }
  SleepMicroseconds(kFactoryResetEndUs);
  LOG4_DEBUG(mLogger, "End %s", "Rn4020HwFactoryReset");
  return NS_OK;
}
