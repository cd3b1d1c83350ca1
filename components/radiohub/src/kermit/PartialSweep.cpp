// The start-up sweep of the partial copies a killed SEND left. A SEND
// writes at any depth its path allows, so the sweep goes as deep, folder by
// folder through descriptors: no length of path stops it, and a folder it
// cannot open or read is logged and passed over while it goes on with the
// rest. Links are neither followed nor removed, and nothing but a regular
// file of a partial copy's name is ever removed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Log4Sequence.h"
#include "kermit/FileOperations.h"

namespace vemto::radiohub::kermit {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One folder on the way down: its descriptor, and its subfolders not yet
// swept.
struct Level {
  int fd;
  std::string name;
  std::vector<std::string> folders;
};

class Sweep {
 public:
  // Where a failure happened: the folders from the top, cut to what a log
  // line holds, with the depth. Told once the walk is over: a walk stopped
  // for want of descriptors has given them back by then.
  void CannotGoOn(const char* aWhat, const std::string& aName, int aError) {
    if (mFailures.size() == kToldFailures) {
      ++mUntold;
      return;
    }
    std::string where = mLevels.empty() ? std::string() : mLevels.front().name;
    for (size_t i = 1; i < mLevels.size() && where.size() < kWhereLength; ++i)
      where += "/" + mLevels[i].name;
    if (where.size() > kWhereLength) where.resize(kWhereLength);
    mFailures.push_back("cannot " + std::string(aWhat) + " '" + aName + "' at depth " +
                        std::to_string(mLevels.size()) + " under '" + where +
                        "': " + std::strerror(aError));
  }

  void Tell() {
    if (mFailures.empty()) return;
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("radioHub");
    for (const std::string& failure : mFailures)
      LOG4_ERROR(logger, "partial copies sweep: %s", failure.c_str());
    if (mUntold)
      LOG4_ERROR(logger, "partial copies sweep: %d more places it could not go on",
                 static_cast<int>(mUntold));
  }

  // Removes the partial copies of the folder open as `aFd` and notes its
  // subfolders; true when the folder could be read.
  bool Enter(int aFd, const std::string& aName) {
    const int listing = dup(aFd);
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!dir) {
      const int error = errno;
      if (listing >= 0) close(listing);
      CannotGoOn("read folder", aName, error);
      close(aFd);
      return false;
    }
    mLevels.push_back({aFd, aName, {}});
    Level& level = mLevels.back();
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir);
      if (!entry) {
        if (errno != 0) CannotGoOn("read on in folder", aName, errno);
        break;
      }
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN || (type == DT_REG && IsPartialName(name))) {
        struct stat st;
        if (fstatat(aFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        level.folders.emplace_back(name);
      } else if (type == DT_REG && IsPartialName(name) && unlinkat(aFd, name, 0) != 0 &&
                 errno != ENOENT) {
        CannotGoOn("remove", name, errno);
      }
    }
    closedir(dir);
    return true;
  }

  void Run(const char* aTop) {
    // The top itself is taken as named, without its trailing slashes: with
    // one, a link there would be followed.
    std::string top(aTop);
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    const int fd = open(top.c_str(), kFolderFlags);
    if (fd < 0) {
      if (errno != ENOENT) CannotGoOn("open folder", top, errno);
      return;
    }
    Enter(fd, top);
    // Depth first, one descriptor per level: memory and descriptors grow
    // with the depth only, not with the length of the path.
    while (!mLevels.empty()) {
      Level& level = mLevels.back();
      if (level.folders.empty()) {
        close(level.fd);
        mLevels.pop_back();
        continue;
      }
      const std::string name = std::move(level.folders.back());
      level.folders.pop_back();
      const int child = openat(level.fd, name.c_str(), kFolderFlags);
      if (child < 0) {
        // Replaced by a link or a file since it was read: not a folder to
        // sweep.
        if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
          CannotGoOn("open folder", name, errno);
        continue;
      }
      Enter(child, name);
    }
  }

 private:
  static constexpr size_t kToldFailures = 16;
  static constexpr size_t kWhereLength = 200;
  std::vector<Level> mLevels;
  std::vector<std::string> mFailures;
  size_t mUntold = 0;
};

}  // namespace

void RemovePartialFiles(const char* aFolder) {
  Sweep sweep;
  sweep.Run(aFolder);
  sweep.Tell();
}

}  // namespace vemto::radiohub::kermit
