// The board's lines to the Bluetooth module: the GPIO value files and the
// pads' mux registers, as the power sequences and the bring-up name them.
#ifndef RADIOHUB_ENGINE_MODULEPINS_H
#define RADIOHUB_ENGINE_MODULEPINS_H

namespace vemto::radiohub::pins {

inline constexpr char kGpio7[] = "/sys/class/gpio/gpio7/value";
inline constexpr char kGpio33[] = "/sys/class/gpio/gpio33/value";
inline constexpr char kGpio34[] = "/sys/class/gpio/gpio34/value";  // wake
inline constexpr char kGpio35[] = "/sys/class/gpio/gpio35/value";
inline constexpr char kGpio192[] = "/sys/class/gpio/gpio192/value";
inline constexpr char kGpio193[] = "/sys/class/gpio/gpio193/value";
inline constexpr char kGpio194[] = "/sys/class/gpio/gpio194/value";
inline constexpr char kPadB0[] = "0x20E02B0";
inline constexpr char kPadB4[] = "0x20E02B4";
inline constexpr char kPadB8[] = "0x20E02B8";
// A pad's settings: its function on the serial link, or its GPIO.
inline constexpr char kPadLink[] = "1";
inline constexpr char kPadGpio[] = "5";

}  // namespace vemto::radiohub::pins

#endif
