// The local file object: path handling, attributes and queries. Trees
// (copy, move, remove) are in LocalFileTree.cpp.
#include "io/LocalFile.h"

#include "nsILocalFile.h"
#include "nsLocalFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <prio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "io/ErrnoToNsresult.h"
#include "nsArrayEnumerator.h"
#include "nsCOMPtr.h"
#include "nsReadableUtils.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace vemto::core {
namespace {

constexpr nsCID kLocalFileCID = NS_LOCAL_FILE_CID;

std::string Native(const nsACString& s) { return std::string(s.BeginReading(), s.Length()); }

std::string Utf8(const nsAString& s) {
  nsAutoCString out;
  CopyUTF16toUTF8(s, out);
  return Native(out);
}

// A single path component: not empty, no separator, not a step up or a
// reference to the directory itself.
bool IsPlainName(const std::string& node) {
  return !node.empty() && node != "." && node != ".." && node.find('/') == std::string::npos &&
         node.find('\0') == std::string::npos;
}

std::string LeafOf(const std::string& path) {
  if (path == "/") return std::string();
  return path.substr(path.rfind('/') + 1);
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Child(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Resolves ".", ".." and repeated separators by the text alone, so that it
// works for paths that do not exist (yet).
std::string NormalizeLexically(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // above the root is the root
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

nsresult StatOf(const std::string& path, struct stat* st, bool followLinks = true) {
  int r = followLinks ? ::stat(path.c_str(), st) : ::lstat(path.c_str(), st);
  return r == 0 ? NS_OK : NSResultFromErrno(errno);
}

mode_t DirectoryModeFor(uint32_t permissions) {
  // Whoever may read a directory may also look into it.
  return mode_t((permissions | ((permissions & 0444) >> 2)) & 07777);
}

}  // namespace

NS_IMPL_ISUPPORTS(nsLocalFile, nsILocalFile, nsIFile)

nsresult nsLocalFile::SetPath(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
    return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  // Most paths come clean (a server makes one per request): kept as they
  // are rather than copied a character at a time.
  if (path.find("//") == std::string::npos && (path.size() == 1 || path.back() != '/')) {
    mPath = path;
    return NS_OK;
  }
  std::string clean;
  clean.reserve(path.size());
  for (char c : path)
    if (c != '/' || clean.empty() || clean.back() != '/') clean += c;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  mPath = std::move(clean);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::InitWithPath(const nsAString& aPath) { return SetPath(Utf8(aPath)); }

NS_IMETHODIMP nsLocalFile::InitWithNativePath(const nsACString& aPath) {
  return SetPath(Native(aPath));
}

NS_IMETHODIMP nsLocalFile::Append(const nsAString& aNode) {
  nsAutoCString node;
  CopyUTF16toUTF8(aNode, node);
  return AppendNative(node);
}

NS_IMETHODIMP nsLocalFile::AppendNative(const nsACString& aNode) {
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  std::string node = Native(aNode);
  // One trailing separator names the same directory ("staging/"); any
  // other separator would step into another one.
  if (!node.empty() && node.back() == '/') node.pop_back();
  if (!IsPlainName(node)) return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  mPath = Child(mPath, node);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::AppendRelativePath(const nsAString& aPath) {
  nsAutoCString path;
  CopyUTF16toUTF8(aPath, path);
  return AppendRelativeNativePath(path);
}

NS_IMETHODIMP nsLocalFile::AppendRelativeNativePath(const nsACString& aPath) {
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  std::string relative = Native(aPath);
  if (relative.empty()) return NS_OK;
  if (relative[0] == '/' || relative.find('\0') != std::string::npos)
    return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  // Every component is checked before any is added: a refused path leaves
  // the object as it was.
  std::string result = mPath;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    if (part == "..") return NS_ERROR_FILE_UNRECOGNIZED_PATH;
    if (!part.empty() && part != ".") result = Child(result, part);
    start = end + 1;
  }
  mPath = std::move(result);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::Normalize() {
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  mPath = NormalizeLexically(mPath);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::Create(uint32_t aType, uint32_t aPermissions) {
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  if (aType != NORMAL_FILE_TYPE && aType != DIRECTORY_TYPE) return NS_ERROR_FILE_UNKNOWN_TYPE;
  if (mPath == "/") return NS_ERROR_FILE_ALREADY_EXISTS;
  std::string parent = ParentOf(mPath);
  struct stat st;
  if (::stat(parent.c_str(), &st) != 0) {
    nsresult rv = MakeDirectories(parent, DirectoryModeFor(aPermissions));
    if (NS_FAILED(rv)) return rv;
  }
  if (aType == DIRECTORY_TYPE) {
    if (::mkdir(mPath.c_str(), mode_t(aPermissions & 07777)) != 0) return NSResultFromErrno(errno);
    return NS_OK;
  }
  int fd =
      ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(aPermissions & 07777));
  if (fd < 0) return NSResultFromErrno(errno);
  ::close(fd);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetLeafName(nsAString& aLeafName) {
  CopyUTF8toUTF16(nsDependentCString(LeafOf(mPath).c_str()), aLeafName);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::SetLeafName(const nsAString& aLeafName) {
  nsAutoCString name;
  CopyUTF16toUTF8(aLeafName, name);
  return SetNativeLeafName(name);
}

NS_IMETHODIMP nsLocalFile::GetNativeLeafName(nsACString& aLeafName) {
  std::string leaf = LeafOf(mPath);
  aLeafName.Assign(leaf.data(), leaf.size());
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::SetNativeLeafName(const nsACString& aLeafName) {
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  std::string name = Native(aLeafName);
  if (!IsPlainName(name) || mPath == "/") return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  mPath = Child(ParentOf(mPath), name);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::CopyTo(nsIFile* aNewParentDir, const nsAString& aNewName) {
  return CopyInternal(aNewParentDir, Utf8(aNewName));
}

NS_IMETHODIMP nsLocalFile::CopyToNative(nsIFile* aNewParentDir, const nsACString& aNewName) {
  return CopyInternal(aNewParentDir, Native(aNewName));
}

NS_IMETHODIMP nsLocalFile::MoveTo(nsIFile* aNewParentDir, const nsAString& aNewName) {
  return MoveInternal(aNewParentDir, Utf8(aNewName));
}

NS_IMETHODIMP nsLocalFile::MoveToNative(nsIFile* aNewParentDir, const nsACString& aNewName) {
  return MoveInternal(aNewParentDir, Native(aNewName));
}

NS_IMETHODIMP nsLocalFile::Remove(bool aRecursive) {
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  return RemoveTree(mPath, aRecursive);
}

NS_IMETHODIMP nsLocalFile::GetPermissions(uint32_t* aPermissions) {
  if (!aPermissions) return NS_ERROR_NULL_POINTER;
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  struct stat st;
  nsresult rv = StatOf(mPath, &st);
  if (NS_FAILED(rv)) return rv;
  *aPermissions = st.st_mode & 07777;
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::SetPermissions(uint32_t aPermissions) {
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  if (::chmod(mPath.c_str(), mode_t(aPermissions & 07777)) != 0) return NSResultFromErrno(errno);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetLastModifiedTime(PRTime* aTime) {
  if (!aTime) return NS_ERROR_NULL_POINTER;
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  struct stat st;
  nsresult rv = StatOf(mPath, &st);
  if (NS_FAILED(rv)) return rv;
  *aTime = PRTime(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::SetLastModifiedTime(PRTime aTime) {
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  if (aTime == 0) {
    times[1].tv_sec = 0;
    times[1].tv_nsec = UTIME_NOW;
  } else {
    PRTime seconds = aTime / 1000;
    PRTime millis = aTime % 1000;
    if (millis < 0) {  // times before the epoch round down like the clock does
      millis += 1000;
      seconds -= 1;
    }
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long(millis) * 1000000;
  }
  if (::utimensat(AT_FDCWD, mPath.c_str(), times, 0) != 0) return NSResultFromErrno(errno);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetFileSize(int64_t* aSize) {
  if (!aSize) return NS_ERROR_NULL_POINTER;
  *aSize = 0;
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  struct stat st;
  nsresult rv = StatOf(mPath, &st);
  if (NS_FAILED(rv)) return rv;
  if (!S_ISDIR(st.st_mode)) *aSize = st.st_size;  // a directory's own size means nothing here
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::SetFileSize(int64_t aSize) {
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  if (aSize < 0) return NS_ERROR_INVALID_ARG;
  if (::truncate(mPath.c_str(), off_t(aSize)) != 0) return NSResultFromErrno(errno);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetDiskSpaceAvailable(int64_t* aSpace) {
  if (!aSpace) return NS_ERROR_NULL_POINTER;
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  struct statvfs fs;
  if (::statvfs(mPath.c_str(), &fs) != 0) return NSResultFromErrno(errno);
  *aSpace = int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetTarget(nsAString& aTarget) {
  nsAutoCString target;
  nsresult rv = GetNativeTarget(target);
  if (NS_FAILED(rv)) return rv;
  CopyUTF8toUTF16(target, aTarget);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetNativeTarget(nsACString& aTarget) {
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  struct stat st;
  nsresult rv = StatOf(mPath, &st, false);
  if (NS_FAILED(rv)) return rv;
  if (!S_ISLNK(st.st_mode)) {  // not a link: it is its own target
    aTarget.Assign(mPath.data(), mPath.size());
    return NS_OK;
  }
  std::string link(size_t(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
  ssize_t n = ::readlink(mPath.c_str(), link.data(), link.size());
  if (n < 0) return NSResultFromErrno(errno);
  if (size_t(n) >= link.size()) return NS_ERROR_FILE_NAME_TOO_LONG;  // changed meanwhile
  link.resize(size_t(n));
  std::string target = link[0] == '/' ? link : Child(ParentOf(mPath), link);
  target = NormalizeLexically(target);
  aTarget.Assign(target.data(), target.size());
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetPath(nsAString& aPath) {
  CopyUTF8toUTF16(nsDependentCString(mPath.c_str()), aPath);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetNativePath(nsACString& aPath) {
  aPath.Assign(mPath.data(), mPath.size());
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::Exists(bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = false;
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  struct stat st;
  *aResult = ::stat(mPath.c_str(), &st) == 0;
  return NS_OK;
}

namespace {
nsresult Accessible(const std::string& path, int mode, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  if (path.empty()) return NS_ERROR_NOT_INITIALIZED;
  if (::access(path.c_str(), mode) == 0) {
    *result = true;
    return NS_OK;
  }
  int err = errno;
  // Refused access is an answer; a missing file or a broken path is not.
  if (err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY) return NS_OK;
  return NSResultFromErrno(err);
}
}  // namespace

NS_IMETHODIMP nsLocalFile::IsWritable(bool* aResult) { return Accessible(mPath, W_OK, aResult); }

NS_IMETHODIMP nsLocalFile::IsReadable(bool* aResult) { return Accessible(mPath, R_OK, aResult); }

NS_IMETHODIMP nsLocalFile::IsExecutable(bool* aResult) {
  nsresult rv = Accessible(mPath, X_OK, aResult);
  if (NS_FAILED(rv) || !*aResult) return rv;
  struct stat st;
  rv = StatOf(mPath, &st);
  if (NS_FAILED(rv)) return rv;
  *aResult = !S_ISDIR(st.st_mode);  // searchable directories are not programs
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::IsHidden(bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  std::string leaf = LeafOf(mPath);
  *aResult = !leaf.empty() && leaf[0] == '.';
  return NS_OK;
}

namespace {
nsresult TestMode(const std::string& path, bool followLinks, bool (*test)(mode_t), bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  if (path.empty()) return NS_ERROR_NOT_INITIALIZED;
  struct stat st;
  nsresult rv = StatOf(path, &st, followLinks);
  if (NS_FAILED(rv)) return rv;
  *result = test(st.st_mode);
  return NS_OK;
}
}  // namespace

NS_IMETHODIMP nsLocalFile::IsDirectory(bool* aResult) {
  return TestMode(
      mPath, true, [](mode_t m) { return bool(S_ISDIR(m)); }, aResult);
}

NS_IMETHODIMP nsLocalFile::IsFile(bool* aResult) {
  return TestMode(
      mPath, true, [](mode_t m) { return bool(S_ISREG(m)); }, aResult);
}

NS_IMETHODIMP nsLocalFile::IsSymlink(bool* aResult) {
  return TestMode(
      mPath, false, [](mode_t m) { return bool(S_ISLNK(m)); }, aResult);
}

NS_IMETHODIMP nsLocalFile::IsSpecial(bool* aResult) {
  return TestMode(
      mPath, true, [](mode_t m) { return !S_ISREG(m) && !S_ISDIR(m); }, aResult);
}

NS_IMETHODIMP nsLocalFile::Clone(nsIFile** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIFile> copy = new nsLocalFile(mPath);
  copy.forget(aResult);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetParent(nsIFile** aParent) {
  if (!aParent) return NS_ERROR_NULL_POINTER;
  *aParent = nullptr;
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  if (mPath == "/") return NS_OK;  // the root has none
  nsCOMPtr<nsIFile> parent = new nsLocalFile(ParentOf(mPath));
  parent.forget(aParent);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetDirectoryEntries(nsISimpleEnumerator** aEntries) {
  if (!aEntries) return NS_ERROR_NULL_POINTER;
  *aEntries = nullptr;
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  DIR* dir = ::opendir(mPath.c_str());
  if (!dir) return NSResultFromErrno(errno);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  int err = errno;
  ::closedir(dir);
  if (err) return NSResultFromErrno(err);
  std::sort(names.begin(), names.end());  // the same order on every call
  std::vector<nsCOMPtr<nsISupports>> children;
  children.reserve(names.size());
  for (const auto& name : names)
    children.emplace_back(static_cast<nsIFile*>(new nsLocalFile(Child(mPath, name))));
  nsCOMPtr<nsISimpleEnumerator> entries = NS_NewArrayEnumerator(std::move(children));
  entries.forget(aEntries);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::Equals(nsIFile* aInFile, bool* aResult) {
  if (!aInFile || !aResult) return NS_ERROR_NULL_POINTER;
  nsAutoCString other;
  nsresult rv = aInFile->GetNativePath(other);
  if (NS_FAILED(rv)) return rv;
  *aResult = Native(other) == mPath;
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::Contains(nsIFile* aInFile, bool* aResult) {
  if (!aInFile || !aResult) return NS_ERROR_NULL_POINTER;
  *aResult = false;
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  nsAutoCString otherPath;
  nsresult rv = aInFile->GetNativePath(otherPath);
  if (NS_FAILED(rv)) return rv;
  std::string other = Native(otherPath);
  // Whole components only: /a/bc is not inside /a/b.
  std::string prefix = mPath == "/" ? "/" : mPath + "/";
  *aResult = other.size() > prefix.size() && other.compare(0, prefix.size(), prefix) == 0;
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::OpenNSPRFileDesc(int32_t aFlags, int32_t aMode, PRFileDesc** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  if (nsresult rv = Ready(); NS_FAILED(rv)) return rv;
  PRFileDesc* fd = PR_Open(mPath.c_str(), aFlags, aMode);
  if (!fd) return NSResultFromNSPRError();
  *aResult = fd;
  return NS_OK;
}

VEMTO_BUILTIN_CLASS(kLocalFileCID, NS_LOCAL_FILE_CONTRACTID, vemto::MakeEachTime<nsLocalFile>);

}  // namespace vemto::core

nsresult NS_NewNativeLocalFile(const nsACString& aPath, bool /*aFollowLinks*/, nsIFile** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  RefPtr<vemto::core::nsLocalFile> file = new vemto::core::nsLocalFile();
  if (!aPath.IsEmpty()) {
    nsresult rv = file->SetPath(std::string(aPath.BeginReading(), aPath.Length()));
    if (NS_FAILED(rv)) return rv;
  }
  nsCOMPtr<nsIFile> result = file.get();
  result.forget(aResult);
  return NS_OK;
}

nsresult NS_NewLocalFile(const nsAString& aPath, bool aFollowLinks, nsIFile** aResult) {
  nsAutoCString path;
  CopyUTF16toUTF8(aPath, path);
  return NS_NewNativeLocalFile(path, aFollowLinks, aResult);
}

nsresult NS_NewNativeLocalFile(const nsACString& aPath, bool aFollowLinks, nsILocalFile** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIFile> file;
  nsresult rv = NS_NewNativeLocalFile(aPath, aFollowLinks, getter_AddRefs(file));
  if (NS_FAILED(rv)) {
    *aResult = nullptr;
    return rv;
  }
  return CallQueryInterface(file.get(), aResult);
}

nsresult NS_NewLocalFile(const nsAString& aPath, bool aFollowLinks, nsILocalFile** aResult) {
  nsAutoCString path;
  CopyUTF16toUTF8(aPath, path);
  return NS_NewNativeLocalFile(path, aFollowLinks, aResult);
}
