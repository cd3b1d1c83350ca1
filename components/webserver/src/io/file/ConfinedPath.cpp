#include "io/file/ConfinedPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "Log4Sequence.h"
#include "nsString.h"

namespace vemto::webserver {

namespace {

// The kernel's own name of what an open descriptor leads to: one lookup
// of the whole path, where realpath looks each of its names up again (a
// check of each folder of a deep new chain then cost its depth squared).
std::optional<std::string> OpenedPathOf(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  char name[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t length = ::readlink(link.c_str(), name, PATH_MAX);
  ::close(descriptor);
  if (length <= 0 || length >= PATH_MAX || name[0] != '/') return std::nullopt;
  std::string opened(name, size_t(length));
  // Removed meanwhile: the kernel's name says so and is no path.
  if (opened.ends_with(" (deleted)")) return std::nullopt;
  return opened;
}

std::optional<std::string> RealPathOf(const std::string& path) {
  if (std::optional<std::string> opened = OpenedPathOf(path)) return opened;
  // Without /proc, or for a name the descriptor cannot tell.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

bool IsInside(const std::string& root, const std::string& path) {
  if (path.compare(0, root.size(), root) != 0) return false;
  // "/data/www2" is not inside "/data/www"; the root "/" holds everything.
  return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

std::optional<std::string> CanonicalPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string existing = path;
  std::string rest;
  while (true) {
    struct stat st;
    if (::lstat(existing.c_str(), &st) == 0) {
      // It exists as a name: a link among it that leads nowhere has no
      // real path, and whatever it would create is unknown.
      std::optional<std::string> real = RealPathOf(existing);
      if (!real) return std::nullopt;
      if (rest.empty()) return real;
      return *real == "/" ? *real + rest : *real + "/" + rest;
    }
    const size_t slash = existing.find_last_of('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string leaf = existing.substr(slash + 1);
    if (leaf == "..") return std::nullopt;
    if (!leaf.empty() && leaf != ".") rest = rest.empty() ? leaf : leaf + "/" + rest;
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
}

nsresult CheckConfined(nsIFile* root, nsIFile* file) {
  if (!root || !file) return NS_ERROR_FILE_ACCESS_DENIED;
  nsAutoCString rootPath;
  nsAutoCString filePath;
  nsresult rv = root->GetNativePath(rootPath);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->GetNativePath(filePath);
  NS_ENSURE_SUCCESS(rv, rv);
  std::optional<std::string> canonicalRoot = CanonicalPath(rootPath.get());
  std::optional<std::string> canonicalFile = CanonicalPath(filePath.get());
  if (canonicalRoot && canonicalFile && IsInside(*canonicalRoot, *canonicalFile)) return NS_OK;
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
  LOG4_WARN(logger, "Change refused: %s leads outside the storage %s", filePath.get(),
            rootPath.get());
  return NS_ERROR_FILE_ACCESS_DENIED;
}

}  // namespace vemto::webserver
