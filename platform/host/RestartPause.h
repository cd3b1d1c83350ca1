// The keeper's pause before it starts the web-server process again.
#ifndef VEMTO_HOST_RESTARTPAUSE_H
#define VEMTO_HOST_RESTARTPAUSE_H

#include <chrono>
#include <optional>

namespace vemto::host {

inline constexpr std::chrono::seconds kFirstRestartPause{1};
inline constexpr std::chrono::seconds kLongestRestartPause{60};

// The pause after `last` (0 before the first): the first pause again after
// a process that was up (said it was ready) for longer than the longest
// pause, since one crash a day is no crash loop; otherwise twice the last,
// up to the longest. A try that never brought a process up (`upFor` empty:
// fork failed, or the process ended or was ended before it was ready) is a
// failed try like any other.
std::chrono::seconds NextRestartPause(std::chrono::seconds last,
                                      std::optional<std::chrono::steady_clock::duration> upFor);

}  // namespace vemto::host

#endif
