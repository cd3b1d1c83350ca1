#include "webdav/DiskSpelling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace vemto::httpengine {

namespace {

// A descriptor of a path opened for its name only, closed with it.
class PathDescriptor {
 public:
  explicit PathDescriptor(int aFd) : mFd(aFd) {}
  ~PathDescriptor() {
    if (mFd >= 0) close(mFd);
  }
  PathDescriptor(const PathDescriptor&) = delete;
  PathDescriptor& operator=(const PathDescriptor&) = delete;
  int Get() const { return mFd; }

 private:
  int mFd;
};

// Opens what `path` reaches: a folder through its links, anything else as
// the last name is (a link stays a link).
int OpenPath(const std::string& aPath) {
  struct stat status {};
  const bool folder = stat(aPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  return open(aPath.c_str(), O_PATH | O_CLOEXEC | (folder ? 0 : O_NOFOLLOW));
}

// The path the descriptor was opened at with its links resolved, read back
// from the kernel: one walk, however deep the path.
bool ResolvedPath(int aFd, std::string& aResolved) {
  const std::string link = "/proc/self/fd/" + std::to_string(aFd);
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || size_t(length) >= target.size() || target[0] != '/') return false;
  target.resize(size_t(length));
  aResolved = std::move(target);
  return true;
}

// The mount the descriptor was opened through, as the kernel numbers it.
bool MountId(int aFd, std::string& aId) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(aFd));
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("mnt_id:", 0) != 0) continue;
    std::istringstream(line.substr(7)) >> aId;
    return !aId.empty();
  }
  return false;
}

bool IsOctal(char aC) { return aC >= '0' && aC <= '7'; }

// A path field of the mount table, whose blanks and backslashes are written
// as octal escapes.
std::string Unescaped(const std::string& aField) {
  std::string out;
  for (size_t i = 0; i < aField.size(); ++i) {
    if (aField[i] == '\\' && i + 3 < aField.size() && IsOctal(aField[i + 1]) &&
        IsOctal(aField[i + 2]) && IsOctal(aField[i + 3])) {
      out +=
          char(((aField[i + 1] - '0') << 6) | ((aField[i + 2] - '0') << 3) | (aField[i + 3] - '0'));
      i += 3;
    } else {
      out += aField[i];
    }
  }
  return out;
}

struct Mount {
  std::string id;
  std::string parent;  // the mount it is mounted on
  std::string device;  // "major:minor"
  std::string root;    // the folder of the file system mounted there
  std::string point;   // where it is mounted
};

// This process's mount table.
std::vector<Mount> MountTable() {
  std::vector<Mount> mounts;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    Mount mount;
    if (!(fields >> mount.id >> mount.parent >> mount.device >> mount.root >> mount.point)) {
      continue;
    }
    mount.root = Unescaped(mount.root);
    mount.point = Unescaped(mount.point);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

const Mount* FindMount(const std::vector<Mount>& aMounts, const std::string& aId) {
  for (const Mount& mount : aMounts) {
    if (mount.id == aId) return &mount;
  }
  return nullptr;
}

// `path` below `folder` joined on one "/".
std::string Joined(std::string aFolder, const std::string& aPath) {
  while (!aFolder.empty() && aFolder.back() == '/') aFolder.pop_back();
  if (aPath.empty()) return aFolder.empty() ? "/" : aFolder;
  return aFolder + (aPath[0] == '/' ? "" : "/") + aPath;
}

// What the open path spells on its file system (the mount's device and
// root, then the path below its mount point), then on the file system of
// each mount above that one: a folder holding the mount point holds what
// is reached through it, whichever file system that is on.
std::vector<std::string> Spelled(const std::string& aMountId, const std::string& aResolved) {
  const std::string& id = aMountId;
  if (id.empty()) return {aResolved};
  const std::vector<Mount> mounts = MountTable();
  std::vector<std::string> spellings;
  // Each mount of the table once at most, whatever its parent links say.
  for (const Mount* mount = FindMount(mounts, id); mount && spellings.size() < mounts.size();
       mount = FindMount(mounts, mount->parent)) {
    const std::string point = mount->point == "/" ? std::string() : mount->point;
    if (aResolved.compare(0, point.size(), point) != 0 ||
        (aResolved.size() > point.size() && aResolved[point.size()] != '/')) {
      break;
    }
    spellings.push_back(mount->device + Joined(mount->root, aResolved.substr(point.size())));
    if (point.empty()) break;
  }
  if (spellings.empty()) spellings.push_back(aResolved);
  return spellings;
}

}  // namespace

std::vector<std::string> DiskSpellings(const std::string& aNative) {
  if (aNative.empty() || aNative[0] != '/') return {aNative};
  // The path's names; a prefix of them that exists has every shorter one
  // existing too, so the nearest that exists is found by halving, in a few
  // opens however deep the path and however many of its names are new.
  std::vector<std::string> names;
  for (size_t at = 0; at < aNative.size();) {
    const size_t slash = aNative.find('/', at);
    const size_t end = slash == std::string::npos ? aNative.size() : slash;
    std::string name = aNative.substr(at, end - at);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    at = end + 1;
  }
  auto prefix = [&names](size_t aCount) {
    std::string path;
    for (size_t i = 0; i < aCount; ++i) path += "/" + names[i];
    return path.empty() ? std::string("/") : path;
  };
  // Whether the first `count` names reach something, with where and on
  // which mount.
  struct Reached {
    std::string resolved;
    std::string mountId;
  };
  auto reach = [&prefix](size_t aCount, Reached& aReached) {
    const PathDescriptor fd(OpenPath(prefix(aCount)));
    if (fd.Get() < 0 || !ResolvedPath(fd.Get(), aReached.resolved)) return false;
    if (!MountId(fd.Get(), aReached.mountId)) aReached.mountId.clear();
    return true;
  };
  Reached found;
  size_t reached = names.size();
  if (!reach(reached, found)) {
    if (!reach(0, found)) return {aNative};
    size_t low = 0;
    size_t high = names.size();
    while (high - low > 1) {
      const size_t middle = low + (high - low) / 2;
      Reached tried;
      if (reach(middle, tried)) {
        low = middle;
        found = std::move(tried);
      } else {
        high = middle;
      }
    }
    reached = low;
  }
  std::vector<std::string> spellings = Spelled(found.mountId, found.resolved);
  for (std::string& spelled : spellings) {
    for (size_t i = reached; i < names.size(); ++i) spelled = Joined(std::move(spelled), names[i]);
  }
  // Through a link to a folder, the path is spelled with the link's own
  // name too: the folder holding the link, then the names from the link
  // on as the path gives them, so that a lock of a folder the path goes
  // through covers it wherever the link leads; so for each link on the
  // way. Past a folder reached, names without a link resolve to that
  // folder's path and theirs, and so does every shorter run of them: the
  // next link is found by halving.
  size_t plain = 0;
  Reached base;
  if (!reach(0, base)) return spellings;
  auto followsBase = [&](size_t aCount, const Reached& aReached) {
    std::string expected = base.resolved;
    for (size_t i = plain; i < aCount; ++i) expected = Joined(std::move(expected), names[i]);
    return aReached.resolved == expected;
  };
  while (!followsBase(reached, found)) {
    size_t low = plain;
    size_t high = reached;
    Reached holder = base;
    while (high - low > 1) {
      const size_t middle = low + (high - low) / 2;
      Reached tried;
      if (reach(middle, tried) && followsBase(middle, tried)) {
        low = middle;
        holder = std::move(tried);
      } else {
        high = middle;
      }
    }
    // names[low] is a link, in the folder `holder` reached.
    for (std::string spelled : Spelled(holder.mountId, holder.resolved)) {
      for (size_t i = low; i < names.size(); ++i) spelled = Joined(std::move(spelled), names[i]);
      if (std::find(spellings.begin(), spellings.end(), spelled) == spellings.end()) {
        spellings.push_back(std::move(spelled));
      }
    }
    plain = low + 1;
    // Past the last name reached there is no link left to find; a link
    // swapped meanwhile (found and base read apart) ends the walk too.
    if (plain >= reached || !reach(plain, base)) break;
  }
  return spellings;
}

std::string DiskSpelling(const std::string& aNative) { return DiskSpellings(aNative).front(); }

}  // namespace vemto::httpengine
