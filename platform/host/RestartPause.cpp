/*
 * Works out the next pause from its arguments alone, so the caller must keep the last one: 1, 2,
 * 4, 8, 16, 32, then 60 seconds.
 */
#include "RestartPause.h"

#include <algorithm>

namespace vemto::host {

std::chrono::seconds NextRestartPause(std::chrono::seconds last,
                                      std::optional<std::chrono::steady_clock::duration> upFor) {
  const bool ranLong = upFor && *upFor > kLongestRestartPause;
  if (ranLong || last.count() <= 0) return kFirstRestartPause;
  return std::min(last * 2, kLongestRestartPause);
}

}  // namespace vemto::host
