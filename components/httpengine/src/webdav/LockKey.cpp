#include "webdav/LockKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <utility>

#include "webdav/StorageNativePath.h"

namespace vemto::httpengine {

namespace {

// The path `path` reaches with its links resolved, read back from the
// descriptor that opening it gives: one walk of the path, however deep,
// where resolving it name by name would walk every prefix again. A last
// name that links to anything but a folder stays as it is: a PUT, DELETE or
// MOVE of it replaces or takes away the link, never what it points at, so
// the link is what its locks must stay with. Members of a linked folder
// are changed through it, and are filed under the folder it reaches.
bool Resolve(const std::string& aPath, std::string& aResolved) {
  struct stat status {};
  const bool folder = stat(aPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  const int fd = open(aPath.c_str(), O_PATH | O_CLOEXEC | (folder ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlink(link.c_str(), target.data(), target.size());
  close(fd);
  if (length <= 0 || size_t(length) >= target.size() || target[0] != '/') return false;
  target.resize(size_t(length));
  aResolved = std::move(target);
  return true;
}

// The path with its links resolved as far as the disk has it: the path, or
// its parent and the name the path adds. A path that cannot be resolved
// stays as the storage named it.
std::string Resolved(std::string aNative) {
  while (aNative.size() > 1 && aNative.back() == '/') aNative.pop_back();
  std::string resolved;
  if (Resolve(aNative, resolved)) return resolved;
  const size_t slash = aNative.rfind('/');
  if (slash == std::string::npos || slash == 0) return aNative;
  if (!Resolve(aNative.substr(0, slash), resolved)) return aNative;
  if (resolved.back() != '/') resolved += '/';
  return resolved + aNative.substr(slash + 1);
}

}  // namespace

nsString LockKey(nsIWebserverIOManager* aStorage, const nsAString& aPath,
                 nsIWebserverContext* aUser) {
  nsAutoCString native;
  if (!StorageNativePath(aStorage, aPath, aUser, native) || native.IsEmpty() ||
      native.First() != '/') {
    return nsString(aPath);
  }
  const std::string resolved = Resolved(std::string(native.get(), native.Length()));
  // Each byte of the name as one character: names that are not UTF-8 stay
  // apart.
  nsString key(u"/."_ns);
  for (const char c : resolved) key.Append(char16_t(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace vemto::httpengine
