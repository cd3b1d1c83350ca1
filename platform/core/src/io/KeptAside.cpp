#include "vemto/KeptAside.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <compare>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "vemto/DurableFile.h"

namespace vemto {

namespace {

// A bound on the names tried by one keeping (others taking the same numbers
// at once).
constexpr int kMaxNames = 100;
constexpr char kMark[] = ".unread-";
constexpr size_t kMarkLength = sizeof kMark - 1;
constexpr size_t kStampLength = sizeof "YYYYMMDDTHHMMSSZ" - 1;
// More digits than this are no number of ours: the next one must not wrap.
constexpr size_t kMaxSequenceDigits = 18;
constexpr unsigned long long kLargestSequence = 999'999'999'999'999'999ULL;

// The time of a copy's making, for the administrator who reads the names;
// the order comes from the number before it.
std::string Stamp() {
  char stamp[32] = "";
  const time_t now = time(nullptr);
  struct tm utc {};
  if (gmtime_r(&now, &utc)) strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return stamp;
}

bool IsStamp(std::string_view text) {
  return text.size() == kStampLength && text[8] == 'T' && text.back() == 'Z';
}

bool IsNumber(std::string_view text) {
  return !text.empty() && text.size() <= kMaxSequenceDigits &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A copy's place among those of one file. Names "<base>.unread-<n>-<time>"
// follow one another by n, whatever the clock said (a device without a
// clock kept across power cuts starts each time from the same date). Names
// of the form made before the numbers, "<base>.unread-<time>" and
// "<time>-<k>", come before every numbered one, by their time and k.
struct CopyOrder {
  unsigned long long sequence = 0;  // 0: a name of the older form
  std::string stamp;
  unsigned long long number = 0;
  auto operator<=>(const CopyOrder&) const = default;
};

// False for any name of another form, which no pruning touches.
bool OrderOfCopy(std::string_view name, std::string_view base, CopyOrder* order) {
  if (name.size() <= base.size() + kMarkLength || name.substr(0, base.size()) != base ||
      name.substr(base.size(), kMarkLength) != kMark)
    return false;
  const std::string_view rest = name.substr(base.size() + kMarkLength);
  const size_t dash = rest.find('-');
  const std::string_view head = rest.substr(0, dash);
  const std::string_view tail = dash == std::string_view::npos ? "" : rest.substr(dash + 1);
  if (IsStamp(head) && (dash == std::string_view::npos || IsNumber(tail))) {
    *order = {0, std::string(head), std::strtoull(std::string(tail).c_str(), nullptr, 10)};
    return true;
  }
  if (IsNumber(head) && IsStamp(tail)) {
    const unsigned long long sequence = std::strtoull(std::string(head).c_str(), nullptr, 10);
    if (sequence == 0) return false;
    *order = {sequence, std::string(tail), 0};
    return true;
  }
  return false;
}

using Copies = std::vector<std::pair<CopyOrder, std::string>>;

// Held from the reading of the copies' numbers to the end of the pruning:
// two starts keeping the same file at once (the two host processes) would
// otherwise both take one past the same highest, under the stamps of two
// seconds, and a pruning could take away a copy another keeping has just
// made. Without the hold (a folder that cannot be opened or locked), the
// keeping goes on as it would alone. Leaves errno as the keeping set it.
class FolderHold {
 public:
  explicit FolderHold(const std::string& dir)
      : mFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    while (mFd >= 0 && flock(mFd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderHold() {
    const int error = errno;
    if (mFd >= 0) close(mFd);
    errno = error;
  }
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;

 private:
  const int mFd;
};

// The copies of `base` in `dir`, oldest first.
Copies CopiesIn(const std::string& dir, const std::string& base) {
  Copies copies;
  if (DIR* folder = opendir(dir.c_str())) {
    while (dirent* entry = readdir(folder)) {
      CopyOrder order;
      if (OrderOfCopy(entry->d_name, base, &order)) copies.emplace_back(order, entry->d_name);
    }
    closedir(folder);
  }
  std::sort(copies.begin(), copies.end());
  return copies;
}

// Keeps the oldest copy in `dir` and the newest ones up to kKeptCopies in
// all, and never `made`: the oldest holds what the first failed read lost
// (the saves after it wrote only what that start could read), the newest
// what the latest one did. A device whose storage fails at every start
// would otherwise fill its partition with copies. Only plain files and
// links go; a folder kept aside stays.
void PruneCopies(const std::string& dir, const std::string& base, const std::string& made) {
  const Copies copies = CopiesIn(dir, base);
  if (copies.size() <= kKeptCopies) return;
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
  const size_t slash = source.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : source.substr(0, slash);
  const std::string base = slash == std::string::npos ? source : source.substr(slash + 1);
  const FolderHold hold(dir);
  const Copies copies = CopiesIn(dir, base);
  unsigned long long sequence = copies.empty() ? 0 : copies.back().first.sequence;
  const std::string stamp = Stamp();
  for (int n = 0; n < kMaxNames; ++n) {
    // Past the largest, a name would be no copy's: never counted, never
    // pruned, one more for good at each keeping.
    if (sequence >= kLargestSequence) {
      errno = EOVERFLOW;
      return std::string();
    }
    const std::string aside = source + kMark + std::to_string(++sequence) + "-" + stamp;
    // Without the file's bytes: a read of them is what failed.
    if (link(source.c_str(), aside.c_str()) == 0) {
      PruneCopies(dir, base, aside);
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
      PruneCopies(dir, base, aside);
      return aside;
    }
    return std::string();
  }
  return std::string();
}

}  // namespace vemto
