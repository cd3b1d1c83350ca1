#include "vemto/KeptAside.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "vemto/DurableFile.h"

namespace vemto {

namespace {

// A bound on the names tried within one second of one start.
constexpr int kMaxNames = 100;
constexpr char kMark[] = ".unread-";
constexpr size_t kMarkLength = sizeof kMark - 1;
constexpr size_t kStampLength = sizeof "YYYYMMDDTHHMMSSZ" - 1;

std::string StampedName(const std::string& path) {
  char stamp[32] = "";
  const time_t now = time(nullptr);
  struct tm utc {};
  if (gmtime_r(&now, &utc)) strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return path + kMark + stamp;
}

// The place of a copy's name among those of `base` ("<base>.unread-<time>"
// and "<time>-<n>", as StampedName and its numbers make them): its time,
// then its number. False for any other name, which no pruning touches.
bool CopyOrder(const std::string& name, const std::string& base,
               std::tuple<std::string, unsigned long>* order) {
  const size_t at = base.size() + kMarkLength;
  if (name.size() < at + kStampLength || name.compare(0, base.size(), base) != 0 ||
      name.compare(base.size(), kMarkLength, kMark) != 0)
    return false;
  const std::string stamp = name.substr(at, kStampLength);
  if (stamp[8] != 'T' || stamp.back() != 'Z') return false;
  const std::string rest = name.substr(at + kStampLength);
  unsigned long number = 0;
  if (!rest.empty()) {
    if (rest.size() < 2 || rest[0] != '-' ||
        rest.find_first_not_of("0123456789", 1) != std::string::npos)
      return false;
    number = std::strtoul(rest.c_str() + 1, nullptr, 10);
  }
  *order = {stamp, number};
  return true;
}

// Keeps the oldest copy beside `source` and the newest ones up to
// kKeptCopies in all, and never `made`: the oldest holds what the first
// failed read lost (the saves after it wrote only what that start could
// read), the newest what the latest one did. A device whose storage fails
// at every start would otherwise fill its partition with copies. Only
// plain files and links go; a folder kept aside stays.
void PruneCopies(const std::string& source, const std::string& made) {
  const size_t slash = source.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : source.substr(0, slash);
  const std::string base = slash == std::string::npos ? source : source.substr(slash + 1);
  std::vector<std::pair<std::tuple<std::string, unsigned long>, std::string>> copies;
  if (DIR* folder = opendir(dir.c_str())) {
    while (dirent* entry = readdir(folder)) {
      std::tuple<std::string, unsigned long> order;
      if (CopyOrder(entry->d_name, base, &order)) copies.emplace_back(order, entry->d_name);
    }
    closedir(folder);
  }
  if (copies.size() <= kKeptCopies) return;
  std::sort(copies.begin(), copies.end());
  // Past the oldest, all but the newest kKeptCopies - 1.
  for (size_t i = 1; i + (kKeptCopies - 1) < copies.size(); ++i) {
    const std::string full = dir + "/" + copies[i].second;
    struct stat st {};
    if (full == made || lstat(full.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) unlink(full.c_str());
  }
}

}  // namespace

std::string KeepUnreadFileAside(const std::string& path) {
  // A link to a file keeps the file's bytes beside the file: saves write
  // through the link, so a second name of the link itself would follow them.
  const std::string end = ReplacedFile(path);
  const std::string& source = end.empty() ? path : end;
  const std::string stamped = StampedName(source);
  for (int n = 0; n < kMaxNames; ++n) {
    const std::string aside = n == 0 ? stamped : stamped + "-" + std::to_string(n);
    // Without the file's bytes: a read of them is what failed.
    if (link(source.c_str(), aside.c_str()) == 0) {
      PruneCopies(source, aside);
      return aside;
    }
    if (errno == EEXIST) continue;
    // A file system without hard links, or a folder in the file's place:
    // it goes aside whole, and the next save writes a new one. Any other
    // failure (a full disk) keeps it where it is, so that a save that then
    // fails too leaves it there rather than no file at all.
    if (errno != EPERM && errno != EOPNOTSUPP) return std::string();
    if (access(aside.c_str(), F_OK) != 0 && rename(source.c_str(), aside.c_str()) == 0) {
      // A link keeps leading to a file, so that the saves go on writing
      // through it rather than replace the link itself: an empty one, which
      // a start reads as such, as it would read the link to nothing.
      if (source != path) {
        const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
      }
      PruneCopies(source, aside);
      return aside;
    }
    return std::string();
  }
  return std::string();
}

}  // namespace vemto
