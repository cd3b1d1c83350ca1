#include "vemto/DurableFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "nsError.h"
#include "vemto/TestSeam.h"

namespace vemto {

namespace {

// Every failure to replace a file of the device's own is a storage failure
// of the device, never a caller's lack of rights: a full disk says so, the
// rest is a plain failure.
nsresult ErrnoToResult(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return NS_ERROR_FILE_NO_DEVICE_SPACE;
    case ENOENT:
      return NS_ERROR_FILE_TARGET_DOES_NOT_EXIST;
    case ENAMETOOLONG:
      return NS_ERROR_FILE_NAME_TOO_LONG;
    default:
      return NS_ERROR_FAILURE;
  }
}

#ifdef VEMTO_TEST_SEAMS
// Tests make the k-th step of the replacements from now on fail: the file
// named by VEMTO_TEST_DURABLE_FAULTS holds "<k> <errno>" (or "<k> kill",
// which kills the process there, as a power cut between two steps would),
// and optionally a count of steps in a row that take it (the undo of a
// failed step failing too); each step counts it down, and the last step
// that takes the fault leaves 0, which tells the test it was used.
// "<k> wait" holds the k-th step (a slow disk) until the test, having seen
// "0 waiting", writes "go <errno>" (0: the step is then made as usual).
constexpr int kReleased = -1;

int HeldStep(const char* control) {
  // Bounded: a test that never lets go fails its own wait, not this one.
  for (int tries = 0; tries < 60 * 100; ++tries) {
    if (FILE* in = fopen(control, "re")) {
      int err = 0;
      const bool go = fscanf(in, "go %d", &err) == 1;
      fclose(in);
      if (go) return err > 0 ? err : kReleased;
    }
    usleep(10 * 1000);
  }
  return EIO;
}

int InjectedFault() {
  static std::mutex lock;
  const char* control = getenv("VEMTO_TEST_DURABLE_FAULTS");
  if (!control || !*control) return 0;
  char fault[16] = "5";  // EIO
  {
    std::lock_guard<std::mutex> guard(lock);
    FILE* in = fopen(control, "re");
    if (!in) return 0;
    long left = 0, steps = 1;
    int fields = fscanf(in, "%ld %15s %ld", &left, fault, &steps);
    fclose(in);
    if (fields < 1 || left <= 0) return 0;
    // A fault of several steps takes the k-th and the ones right after it.
    const bool more = left == 1 && steps > 1;
    const bool held = left == 1 && strcmp(fault, "wait") == 0;
    if (FILE* out = fopen(control, "we")) {
      if (held) {
        fprintf(out, "0 waiting\n");
      } else {
        fprintf(out, "%ld %s %ld\n", more ? 1 : left - 1, fault, more ? steps - 1 : steps);
      }
      fclose(out);
    }
    if (left != 1) return 0;
  }
  // Held outside the lock: the other replacements of the process go on.
  if (strcmp(fault, "wait") == 0) return HeldStep(control);
  if (strcmp(fault, "kill") == 0) kill(getpid(), SIGKILL);
  return atoi(fault) > 0 ? atoi(fault) : EIO;
}
#else
constexpr int InjectedFault() { return 0; }
#endif

// One step of a replacement: its own errno, or the one a test injected.
template <class Step>
int Run(Step&& step) {
  const int injected = InjectedFault();
  if (injected > 0) return injected;
  return step() ? 0 : errno;
}

bool WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// The folder of `path` and the prefix of the temporary files that
// replacements of `path` write there before renaming ("<dir>",
// ".<name>.tmp-").
std::pair<std::string, std::string> TemporaryPrefix(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return {dir, "." + base + ".tmp-"};
}

constexpr size_t kTemporarySuffixLength = 6;  // mkostemp's XXXXXX

int SyncFolder(const std::string& dir) {
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return errno;
  int err = fsync(dirFd) == 0 ? 0 : errno;
  close(dirFd);
  return err;
}

// A name beside `path` for a hard link to its present content, under the
// temporary prefix, so that start-up removes one a kill left behind.
int KeepOldContent(const std::string& path, const std::string& pattern, std::string* kept) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = pattern;
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    close(fd);
    unlink(name.c_str());
    if (link(path.c_str(), name.c_str()) == 0) {
      *kept = std::move(name);
      return 0;
    }
    if (errno == ENOENT) return 0;  // no old file: nothing to keep
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace

std::string ReplacedFile(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) {
    // Nothing at its end: the link is the file (as a missing file would be).
    if (errno == ENOENT || errno == ELOOP) return path;
    return std::string();
  }
  std::string target = resolved;
  free(resolved);
  if (stat(target.c_str(), &st) != 0) return std::string();
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return std::string();
  }
  return target;
}

nsresult ReplaceFileDurably(const std::string& linkOrFile, const std::string& content,
                            mode_t mode) {
  const std::string path = ReplacedFile(linkOrFile);
  if (path.empty()) return ErrnoToResult(errno);
  // Named references, not a structured binding: the lambdas below use them,
  // and clang before 16 cannot capture a binding.
  const std::pair<std::string, std::string> parts = TemporaryPrefix(path);
  const std::string& dir = parts.first;
  const std::string& prefix = parts.second;
  const std::string pattern = dir + "/" + prefix + std::string(kTemporarySuffixLength, 'X');
  std::string temp = pattern;

  int fd = -1;
  int err = Run([&] { return (fd = mkostemp(temp.data(), O_CLOEXEC)) >= 0; });
  if (err != 0) {
    if (fd >= 0) {
      close(fd);
      unlink(temp.c_str());
    }
    return ErrnoToResult(err);
  }
  err = Run([&] { return fchmod(fd, mode) == 0 && WriteAll(fd, content); });
  if (err == 0) err = Run([&] { return fsync(fd) == 0; });
  if (close(fd) != 0 && err == 0) err = errno;
  // The old content stays reachable until the new one is known to be kept,
  // so that a failure after the rename can put it back.
  std::string old;
  if (err == 0) err = Run([&] { return (errno = KeepOldContent(path, pattern, &old)) == 0; });
  // A file system without hard links (as KeepUnreadFileAside meets it): the
  // replacement goes on, and a failure after the rename cannot put the old
  // content back.
  const bool oldUnkept = err == EPERM || err == EOPNOTSUPP;
  if (oldUnkept) err = 0;
  if (err == 0) err = Run([&] { return rename(temp.c_str(), path.c_str()) == 0; });
  if (err != 0) {
    unlink(temp.c_str());
    if (!old.empty()) unlink(old.c_str());
    return ErrnoToResult(err);
  }
  // The rename itself survives a power cut only once the folder is flushed.
  err = Run([&] { return (errno = SyncFolder(dir)) == 0; });
  if (err != 0) {
    // Not known to be kept: the caller is told so, and finds the old
    // content in place, as for any other failure.
    const int putBack = oldUnkept ? EPERM : Run([&] {
      return old.empty() ? unlink(path.c_str()) == 0 : rename(old.c_str(), path.c_str()) == 0;
    });
    if (putBack == 0) {
      (void)SyncFolder(dir);
      return ErrnoToResult(err);
    }
    // The new content stays, and is what the next start reads: the caller
    // must keep it rather than believe the old one back.
    if (!old.empty()) unlink(old.c_str());
    return NS_ERROR_FILE_REPLACED_UNFLUSHED;
  }
  if (!old.empty()) unlink(old.c_str());
  return NS_OK;
}

namespace {

// Removes the files of `dir` whose names `stale` takes: plain files and
// links only (a link is removed, not followed).
template <class Stale>
void RemoveFilesNamed(const std::string& dir, Stale&& stale) {
  DIR* folder = opendir(dir.c_str());
  if (!folder) return;
  std::vector<std::string> found;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (stale(name)) found.push_back(std::move(name));
  }
  closedir(folder);
  for (const std::string& name : found) {
    std::string full = dir + "/" + name;
    struct stat st;
    if (lstat(full.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
      unlink(full.c_str());
  }
}

void RemoveStaleReplacementsBeside(const std::string& path) {
  // Not a structured binding: the lambda below uses `prefix` (see above).
  const std::pair<std::string, std::string> parts = TemporaryPrefix(path);
  const std::string& dir = parts.first;
  const std::string& prefix = parts.second;
  RemoveFilesNamed(dir, [&](const std::string& name) {
    return name.size() == prefix.size() + kTemporarySuffixLength &&
           name.compare(0, prefix.size(), prefix) == 0;
  });
}

}  // namespace

void RemoveStaleReplacements(const std::string& path) {
  RemoveStaleReplacementsBeside(path);
  // Those of replacements through a link are beside the file it leads to.
  const std::string end = ReplacedFile(path);
  if (!end.empty() && end != path) RemoveStaleReplacementsBeside(end);
}

void RemoveStaleReplacementsIn(const std::string& dir) {
  static constexpr char kMark[] = ".tmp-";
  constexpr size_t kMarkLength = sizeof kMark - 1;
  std::vector<std::string> links;
  RemoveFilesNamed(dir, [&](const std::string& name) {
    // A link's replacements are beside the file it leads to.
    struct stat st {};
    if (name != "." && name != ".." && lstat((dir + "/" + name).c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode))
      links.push_back(dir + "/" + name);
    // ".<name>.tmp-XXXXXX" with a name of at least one character.
    return name.size() >= 2 + kMarkLength + kTemporarySuffixLength && name[0] == '.' &&
           name.compare(name.size() - kTemporarySuffixLength - kMarkLength, kMarkLength, kMark) ==
               0;
  });
  for (const std::string& link : links) {
    const std::string end = ReplacedFile(link);
    if (!end.empty() && end != link) RemoveStaleReplacementsBeside(end);
  }
}

}  // namespace vemto
