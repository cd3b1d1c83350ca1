// Copy, move and remove of files and directory trees. Symbolic links are
// handled as links throughout: copied as links, removed as links, never
// followed, so a tree operation cannot reach outside the tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "io/ErrnoToNsresult.h"
#include "io/LocalFile.h"

namespace vemto::core {
namespace {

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

// Empties the directory open as dirFd. Each entry is looked at without
// following links and opened relative to its parent's descriptor, so a link
// put in place of a directory meanwhile is removed, not followed.
nsresult RemoveContents(int dirFd) {
  std::vector<std::string> names;
  nsresult rv = ListNames(dirFd, &names);
  if (NS_FAILED(rv)) return rv;
  for (const auto& name : names) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone already
      return NSResultFromErrno(errno);
    }
    if (S_ISDIR(st.st_mode)) {
      int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) return NSResultFromErrno(errno);
      rv = RemoveContents(child);
      ::close(child);
      if (NS_FAILED(rv)) return rv;
      if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) return NSResultFromErrno(errno);
    } else if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return NSResultFromErrno(errno);
    }
  }
  return NS_OK;
}

nsresult CopyFileContents(const std::string& from, const std::string& to, mode_t mode) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return NSResultFromErrno(errno);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode | S_IWUSR);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return NSResultFromErrno(err);
  }
  nsresult rv = NS_OK;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rv = NSResultFromErrno(errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        rv = NSResultFromErrno(errno);
        break;
      }
      done += w;
    }
    if (NS_FAILED(rv)) break;
  }
  if (NS_SUCCEEDED(rv) && ::fchmod(out, mode) != 0) rv = NSResultFromErrno(errno);
  if (::close(out) != 0 && NS_SUCCEEDED(rv)) rv = NSResultFromErrno(errno);
  ::close(in);
  return rv;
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
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return NSResultFromErrno(errno);
    nsresult rv = RemoveContents(fd);
    ::close(fd);
    if (NS_FAILED(rv)) return rv;
  }
  if (::rmdir(path.c_str()) != 0) {
    int err = errno;
    return err == EEXIST ? NS_ERROR_FILE_DIR_NOT_EMPTY : NSResultFromErrno(err);
  }
  return NS_OK;
}

nsresult CopyTree(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return NSResultFromErrno(errno);
  mode_t mode = st.st_mode & 07777;
  if (S_ISLNK(st.st_mode)) {
    std::string link(size_t(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = ::readlink(from.c_str(), link.data(), link.size());
    if (n < 0) return NSResultFromErrno(errno);
    link.resize(size_t(std::min<ssize_t>(n, ssize_t(link.size()))));
    struct stat existing;
    if (::lstat(to.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode)) ::unlink(to.c_str());
    if (::symlink(link.c_str(), to.c_str()) != 0) return NSResultFromErrno(errno);
    return NS_OK;
  }
  if (S_ISREG(st.st_mode)) return CopyFileContents(from, to, mode);
  if (!S_ISDIR(st.st_mode)) return NS_ERROR_FILE_UNKNOWN_TYPE;  // devices, sockets, pipes

  // A directory merges into an existing one of the same name. It stays
  // writable while it is filled and gets its own permissions at the end.
  if (::mkdir(to.c_str(), mode | S_IRWXU) != 0) {
    struct stat existing;
    if (errno != EEXIST || ::stat(to.c_str(), &existing) != 0 || !S_ISDIR(existing.st_mode))
      return errno == EEXIST ? NS_ERROR_FILE_ALREADY_EXISTS : NSResultFromErrno(errno);
  }
  int fd = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return NSResultFromErrno(errno);
  std::vector<std::string> names;
  nsresult rv = ListNames(fd, &names);
  ::close(fd);
  if (NS_FAILED(rv)) return rv;
  for (const auto& name : names) {
    rv = CopyTree(Child(from, name), Child(to, name));
    if (NS_FAILED(rv)) return rv;
  }
  if (::chmod(to.c_str(), mode) != 0) return NSResultFromErrno(errno);
  return NS_OK;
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
  if (::rename(mPath.c_str(), target.c_str()) != 0) {
    int err = errno;
    if (err != EXDEV) {
      if (err == EEXIST) return NS_ERROR_FILE_DIR_NOT_EMPTY;  // rename's word for a full target
      if (err == ENOTDIR) return NS_ERROR_FILE_DESTINATION_NOT_DIR;
      return NSResultFromErrno(err);
    }
    // Another file system: copy, then remove the original only once the
    // copy is complete, so a failure loses nothing.
    struct stat existing;
    bool targetExisted = ::lstat(target.c_str(), &existing) == 0;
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
