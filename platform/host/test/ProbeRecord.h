// What the host tests' probe modules share: each appends the lines it
// records to <device-root>/<probe>-<process type>.txt, where the test reads
// them once a line is whole; results are written as 0x-prefixed codes.
#ifndef VEMTO_PROBERECORD_H
#define VEMTO_PROBERECORD_H

#include <cstdio>
#include <mutex>
#include <string>

#include "nscore.h"
#include "vemto/HostEnvironment.h"

namespace vemto::probe {

inline void Record(const char* aProbe, const std::string& aLine) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  const auto& env = vemto::GetHostEnvironment();
  std::string path = env.deviceRoot + "/" + aProbe + "-" + std::to_string(env.processType) + ".txt";
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", aLine.c_str());
    std::fclose(f);
  }
}

inline std::string Hex(nsresult aRv) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", unsigned(aRv));
  return text;
}

}  // namespace vemto::probe

#endif
