#include "vemto/KeptAside.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace vemto {

namespace {

// A bound on the names tried within one second of one start.
constexpr int kMaxNames = 100;

std::string StampedName(const std::string& path) {
  char stamp[32] = "";
  const time_t now = time(nullptr);
  struct tm utc {};
  if (gmtime_r(&now, &utc)) strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return path + ".unread-" + stamp;
}

}  // namespace

std::string KeepUnreadFileAside(const std::string& path) {
  const std::string stamped = StampedName(path);
  for (int n = 0; n < kMaxNames; ++n) {
    const std::string aside = n == 0 ? stamped : stamped + "-" + std::to_string(n);
    // Without the file's bytes: a read of them is what failed.
    if (link(path.c_str(), aside.c_str()) == 0) return aside;
    if (errno == EEXIST) continue;
    // A file system without hard links, or a folder in the file's place:
    // it goes aside whole, and the next save writes a new one. Any other
    // failure (a full disk) keeps it where it is, so that a save that then
    // fails too leaves it there rather than no file at all.
    if (errno != EPERM && errno != EOPNOTSUPP) return std::string();
    if (access(aside.c_str(), F_OK) != 0 && rename(path.c_str(), aside.c_str()) == 0) return aside;
    return std::string();
  }
  return std::string();
}

}  // namespace vemto
