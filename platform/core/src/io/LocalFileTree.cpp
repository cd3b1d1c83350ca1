// Copy, move and remove of files and directory trees. Symbolic links are
// handled as links throughout: copied as links, removed as links, never
// followed, so a tree operation cannot reach outside the tree. That holds
// for the destination too: a copy refuses to write or merge through a link
// it finds there.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "io/ErrnoToNsresult.h"
#include "io/LocalFile.h"
#include "vemto/TestSeam.h"
#include "vemto/TreeRemoval.h"

namespace vemto::core {
namespace {

std::atomic<bool> gMoveAlwaysCopies{false};

std::string Child(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsPlainName(const std::string& node) {
  return !node.empty() && node != "." && node != ".." && node.find('/') == std::string::npos &&
         node.find('\0') == std::string::npos;
}

bool IsInside(const std::string& path, const std::string& dir) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         (dir == "/" || path[dir.size()] == '/'));
}

// The names in a directory (without "." and ".."), read before anything in
// it changes.
nsresult ListNames(int dirFd, std::vector<std::string>* names) {
  int copy = ::dup(dirFd);
  if (copy < 0) return NSResultFromErrno(errno);
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    int err = errno;
    ::close(copy);
    return NSResultFromErrno(err);
  }
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
  int err = errno;
  ::closedir(dir);
  return err ? NSResultFromErrno(err) : NS_OK;
}

// Copies the bytes of `in` into `out`, then gives `out` the mode.
nsresult CopyBytes(int in, int out, mode_t mode) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return NSResultFromErrno(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return NSResultFromErrno(errno);
      done += w;
    }
  }
  return ::fchmod(out, mode) == 0 ? NS_OK : NSResultFromErrno(errno);
}

// What is at `name` in the directory open as dirFd, without following a
// link; nullopt when nothing is there.
nsresult LookAt(int dirFd, const std::string& name, std::optional<mode_t>* type) {
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    *type = st.st_mode & S_IFMT;
    return NS_OK;
  }
  if (errno != ENOENT) return NSResultFromErrno(errno);
  type->reset();
  return NS_OK;
}

// A destination that is a symbolic link is never written or merged
// through: the bytes would land wherever the link points.
nsresult RefusedThroughLink(int err) {
  return err == ELOOP ? NS_ERROR_FILE_ACCESS_DENIED : NSResultFromErrno(err);
}

// Opens `name` in dirFd for writing a copy: created afresh when the name is
// new, truncated when it is a plain file, refused when it is a link.
nsresult OpenCopyDestination(int dirFd, const std::string& name, mode_t mode, int* out) {
  constexpr int kNoLinks = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
  *out = ::openat(dirFd, name.c_str(), kNoLinks | O_CREAT | O_EXCL, mode | S_IWUSR);
  if (*out >= 0) return NS_OK;
  if (errno != EEXIST) return RefusedThroughLink(errno);
  std::optional<mode_t> existing;
  if (nsresult rv = LookAt(dirFd, name, &existing); NS_FAILED(rv)) return rv;
  if (existing == S_IFLNK) return NS_ERROR_FILE_ACCESS_DENIED;
  if (existing == S_IFDIR) return NS_ERROR_FILE_IS_DIRECTORY;
  if (existing != S_IFREG) return NS_ERROR_FILE_ALREADY_EXISTS;  // a pipe or device: not ours
  // Replaced by a link since it was looked at: O_NOFOLLOW refuses it.
  *out = ::openat(dirFd, name.c_str(), kNoLinks | O_TRUNC);
  return *out >= 0 ? NS_OK : RefusedThroughLink(errno);
}

nsresult CopyFileAt(const std::string& from, int dirFd, const std::string& name, mode_t mode) {
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return NSResultFromErrno(errno);
  int out = -1;
  nsresult rv = OpenCopyDestination(dirFd, name, mode, &out);
  if (NS_SUCCEEDED(rv)) {
    rv = CopyBytes(in, out, mode);
    if (::close(out) != 0 && NS_SUCCEEDED(rv)) rv = NSResultFromErrno(errno);
  }
  ::close(in);
  return rv;
}

// A link is copied as a link. It may replace a file or a link of that
// name (nothing is written through either), never a directory.
nsresult CopyLinkAt(const std::string& from, const struct stat& st, int dirFd,
                    const std::string& name) {
  std::string link(size_t(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
  ssize_t n = ::readlink(from.c_str(), link.data(), link.size());
  if (n < 0) return NSResultFromErrno(errno);
  link.resize(size_t(std::min<ssize_t>(n, ssize_t(link.size()))));
  std::optional<mode_t> existing;
  if (nsresult rv = LookAt(dirFd, name, &existing); NS_FAILED(rv)) return rv;
  if (existing && existing != S_IFDIR) ::unlinkat(dirFd, name.c_str(), 0);
  if (::symlinkat(link.c_str(), dirFd, name.c_str()) != 0) return NSResultFromErrno(errno);
  return NS_OK;
}

nsresult CopyAt(const std::string& from, int dirFd, const std::string& name);

// A directory merges into an existing one of the same name. It stays
// writable while it is filled and gets its own permissions at the end.
// Everything below is made through descriptors opened without following
// links, so a link in the destination tree is refused, never entered.
nsresult CopyDirectoryAt(const std::string& from, int dirFd, const std::string& name, mode_t mode) {
  if (::mkdirat(dirFd, name.c_str(), mode | S_IRWXU) != 0) {
    if (errno != EEXIST) return NSResultFromErrno(errno);
    std::optional<mode_t> existing;
    if (nsresult rv = LookAt(dirFd, name, &existing); NS_FAILED(rv)) return rv;
    if (existing == S_IFLNK) return NS_ERROR_FILE_ACCESS_DENIED;
    if (existing != S_IFDIR) return NS_ERROR_FILE_ALREADY_EXISTS;
  }
  int target = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (target < 0) return RefusedThroughLink(errno);
  int source = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::vector<std::string> names;
  nsresult rv = source < 0 ? NSResultFromErrno(errno) : ListNames(source, &names);
  if (source >= 0) ::close(source);
  for (size_t i = 0; NS_SUCCEEDED(rv) && i < names.size(); ++i)
    rv = CopyAt(Child(from, names[i]), target, names[i]);
  if (NS_SUCCEEDED(rv) && ::fchmod(target, mode) != 0) rv = NSResultFromErrno(errno);
  ::close(target);
  return rv;
}

// Copies `from` (not followed when it is a link) to `name` in the
// directory open as dirFd.
nsresult CopyAt(const std::string& from, int dirFd, const std::string& name) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return NSResultFromErrno(errno);
  mode_t mode = st.st_mode & 07777;
  if (S_ISLNK(st.st_mode)) return CopyLinkAt(from, st, dirFd, name);
  if (S_ISREG(st.st_mode)) return CopyFileAt(from, dirFd, name, mode);
  if (S_ISDIR(st.st_mode)) return CopyDirectoryAt(from, dirFd, name, mode);
  return NS_ERROR_FILE_UNKNOWN_TYPE;  // devices, sockets, pipes
}

}  // namespace

nsresult MakeDirectories(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? NS_OK : NS_ERROR_FILE_NOT_DIRECTORY;
  if (path != "/") {
    nsresult rv = MakeDirectories(ParentOf(path), mode);
    if (NS_FAILED(rv)) return rv;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return NSResultFromErrno(errno);
  return NS_OK;
}

nsresult RemoveTree(const std::string& path, bool recursive) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return NSResultFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return NSResultFromErrno(errno);
    return NS_OK;
  }
  if (recursive) {
    // The folder the caller named is reached as named, links and all; from
    // there on nothing is followed and no other mount is entered.
    if (path == "/") return NS_ERROR_FILE_ACCESS_DENIED;
    int parent = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return NSResultFromErrno(errno);
    nsresult rv = RemoveEntryAt(parent, path.substr(path.rfind('/') + 1).c_str());
    ::close(parent);
    return rv;
  }
  if (::rmdir(path.c_str()) != 0) {
    int err = errno;
    return err == EEXIST ? NS_ERROR_FILE_DIR_NOT_EMPTY : NSResultFromErrno(err);
  }
  return NS_OK;
}

nsresult CopyTree(const std::string& from, const std::string& to) {
  // The destination's folder is the one the caller named, links and all;
  // from there on nothing is followed.
  int dirFd = ::open(ParentOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return NSResultFromErrno(errno);
  nsresult rv = CopyAt(from, dirFd, to.substr(to.rfind('/') + 1));
  ::close(dirFd);
  return rv;
}

namespace {

// Where a copy or move of `path` goes: into newParentDir (made when missing)
// or the same directory, under newName or the same name.
nsresult Destination(const std::string& path, nsIFile* newParentDir, const std::string& newName,
                     std::string* target) {
  std::string parent;
  if (newParentDir) {
    nsAutoCString native;
    nsresult rv = newParentDir->GetNativePath(native);
    if (NS_FAILED(rv)) return rv;
    parent.assign(native.BeginReading(), native.Length());
    if (parent.empty()) return NS_ERROR_NOT_INITIALIZED;
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0) {
      rv = MakeDirectories(parent, 0755);
      if (NS_FAILED(rv)) return rv;
    } else if (!S_ISDIR(st.st_mode)) {
      return NS_ERROR_FILE_DESTINATION_NOT_DIR;
    }
  } else {
    parent = ParentOf(path);
  }
  std::string name = newName;
  if (name.empty()) name = path.substr(path.rfind('/') + 1);
  if (!IsPlainName(name)) return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  *target = Child(parent, name);
  return NS_OK;
}

}  // namespace

nsresult nsLocalFile::CopyInternal(nsIFile* aNewParentDir, const std::string& aNewName) {
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  if (mPath == "/") return NS_ERROR_FILE_COPY_OR_MOVE_FAILED;
  struct stat st;
  if (::lstat(mPath.c_str(), &st) != 0) return NSResultFromErrno(errno);
  std::string target;
  nsresult rv = Destination(mPath, aNewParentDir, aNewName, &target);
  if (NS_FAILED(rv)) return rv;
  // A directory copied into itself would copy its own copy without end.
  if (S_ISDIR(st.st_mode) && IsInside(target, mPath)) return NS_ERROR_FILE_COPY_OR_MOVE_FAILED;
  if (target == mPath) return NS_ERROR_FILE_ALREADY_EXISTS;
  return CopyTree(mPath, target);
}

nsresult nsLocalFile::MoveInternal(nsIFile* aNewParentDir, const std::string& aNewName) {
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  if (mPath == "/") return NS_ERROR_FILE_COPY_OR_MOVE_FAILED;
  struct stat st;
  if (::lstat(mPath.c_str(), &st) != 0) return NSResultFromErrno(errno);
  std::string target;
  nsresult rv = Destination(mPath, aNewParentDir, aNewName, &target);
  if (NS_FAILED(rv)) return rv;
  if (target == mPath) return NS_OK;
  if (S_ISDIR(st.st_mode) && IsInside(target, mPath)) return NS_ERROR_FILE_COPY_OR_MOVE_FAILED;
  // The copy across file systems refuses to write through a link at the
  // target; the rename refuses it too, so the outcome does not depend on
  // where the target lives. A link may still replace a link.
  struct stat existing;
  bool targetExisted = ::lstat(target.c_str(), &existing) == 0;
  if (targetExisted && S_ISLNK(existing.st_mode) && !S_ISLNK(st.st_mode))
    return NS_ERROR_FILE_ACCESS_DENIED;
  int err = gMoveAlwaysCopies.load() ? EXDEV : 0;
  if (!err && ::rename(mPath.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    if (err != EXDEV) {
      if (err == EEXIST) return NS_ERROR_FILE_DIR_NOT_EMPTY;  // rename's word for a full target
      if (err == ENOTDIR) return NS_ERROR_FILE_DESTINATION_NOT_DIR;
      return NSResultFromErrno(err);
    }
    // Another file system: copy, then remove the original only once the
    // copy is complete, so a failure loses nothing.
    rv = CopyTree(mPath, target);
    if (NS_FAILED(rv)) {
      if (!targetExisted) (void)RemoveTree(target, true);  // never what was there before
      return rv;
    }
    rv = RemoveTree(mPath, true);
    if (NS_FAILED(rv)) return rv;
  }
  mPath = target;
  return NS_OK;
}

}  // namespace vemto::core

// Lets tests take the copy path of MoveTo on one file system.
VEMTO_TEST_SEAM void vemto::core::SetMoveAlwaysCopies(bool copy) { gMoveAlwaysCopies.store(copy); }
