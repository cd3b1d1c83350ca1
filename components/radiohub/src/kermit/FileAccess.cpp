// Files under the session's root. A received file is written into a new
// file beside its target and renamed over it at its end, only over nothing
// or a regular file, and only in folders reached without a link: the
// served directories hold links to pictures and firmware that a device's
// SEND must never write through or replace. Reads follow those links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kermit/FileOperations.h"
#include "registry/RegularFiles.h"
#include "vemto/AsciiChars.h"

namespace vemto::radiohub::kermit {

namespace {

struct FileState {
  unsigned char input[kKermitFileBufferSize];
  int inputCount = 0;
  int inputPosition = 0;
  int readFd = -1;
  int writeFd = -1;
  char target[kPathSize] = {};  // where the received file goes
  // The new file it is written into: "." + name + kPartialTail + XXXXXX.
  char partial[kPathSize + sizeof kPartialTail + 8] = {};
};

FileState gFiles;

const char* LastComponent(const char* aName) {
  const char* slash = std::strrchr(aName, '/');
  return slash ? slash + 1 : aName;
}

bool HasDotDotComponent(const char* aName) {
  for (const char* p = aName; *p;) {
    const char* end = std::strchr(p, '/');
    const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (length == 2 && p[0] == '.' && p[1] == '.') return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

bool IsRegularOrAbsent(const char* aPath) {
  struct stat st;
  if (lstat(aPath, &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

// Every folder between the root and the last component of `aName` is a
// folder itself, no link to one.
bool FoldersWithoutLinks(const char* aRoot, const char* aName) {
  std::string path(aRoot);
  for (const char* p = aName;;) {
    const char* slash = std::strchr(p, '/');
    if (!slash) return true;
    // Without its slash: a trailing slash would have lstat follow a link.
    path.append(p, static_cast<size_t>(slash - p));
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    path += '/';
    p = slash + 1;
  }
}

bool IsRegularFile(const char* aPath) {
  struct stat st;
  return stat(aPath, &st) == 0 && S_ISREG(st.st_mode);
}

void DropPartial() {
  if (gFiles.writeFd >= 0) close(gFiles.writeFd);
  gFiles.writeFd = -1;
  if (gFiles.partial[0]) unlink(gFiles.partial);
  gFiles.partial[0] = '\0';
}

int OpenForWriting(const char* aTarget) {
  DropPartial();
  if (!IsRegularOrAbsent(aTarget)) return -1;
  const char* slash = std::strrchr(aTarget, '/');
  const int folder = slash ? static_cast<int>(slash - aTarget + 1) : 0;
  const int n = std::snprintf(gFiles.partial, sizeof gFiles.partial, "%.*s.%s%sXXXXXX", folder,
                              aTarget, aTarget + folder, kPartialTail);
  if (n < 0 || n >= static_cast<int>(sizeof gFiles.partial)) {
    gFiles.partial[0] = '\0';
    return -1;
  }
  // mkostemp creates with O_EXCL: never through an existing name or link.
  const int fd = mkostemp(gFiles.partial, O_CLOEXEC);
  if (fd < 0) {
    gFiles.partial[0] = '\0';
    return -1;
  }
  fchmod(fd, 0644);
  gFiles.writeFd = fd;
  std::snprintf(gFiles.target, sizeof gFiles.target, "%s", aTarget);
  return 0;
}

int RefillBinary() {
  const ssize_t n = read(gFiles.readFd, gFiles.input, sizeof gFiles.input);
  if (n <= 0) return -1;
  gFiles.inputCount = static_cast<int>(n);
  gFiles.inputPosition = 0;
  return 0;
}

// Text goes out with CR LF line ends: half a buffer of file bytes can
// double at most.
int RefillText() {
  unsigned char raw[kKermitFileBufferSize / 2 - 1];
  const ssize_t n = read(gFiles.readFd, raw, sizeof raw);
  if (n <= 0) return -1;
  int count = 0;
  for (ssize_t i = 0; i < n; ++i) {
    if (raw[i] == '\n') gFiles.input[count++] = '\r';
    gFiles.input[count++] = raw[i];
  }
  gFiles.inputCount = count;
  gFiles.inputPosition = 0;
  return 0;
}

bool WriteAll(int aFd, const unsigned char* aBytes, int aLength) {
  while (aLength > 0) {
    const ssize_t n = write(aFd, aBytes, aLength);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    aBytes += n;
    aLength -= static_cast<int>(n);
  }
  return true;
}

}  // namespace

bool JoinPath(const char* aRoot, const char* aName, char* aOut) {
  aOut[0] = '\0';
  // A partial copy's name is the server's alone: a device that could give
  // one could read a file half received, or leave a file of its own for the
  // start-up sweep to take.
  if (!aName || HasDotDotComponent(aName) || IsPartialName(LastComponent(aName))) return false;
  const int n = std::snprintf(aOut, kPathSize, "%s%s", aRoot, aName);
  if (n < 0 || n >= kPathSize) {
    aOut[0] = '\0';
    return false;
  }
  return true;
}

bool IsPartialName(const char* aName) {
  // "." + name + kPartialTail + six ASCII letters or digits, as
  // OpenForWriting makes it (mkstemp's set), in every locale: a user's
  // file whose name ends in another letter is no partial copy.
  constexpr size_t kTail = sizeof kPartialTail - 1;
  constexpr size_t kUnique = 6;
  const size_t length = std::strlen(aName);
  if (length < 2 + kTail + kUnique || aName[0] != '.') return false;
  const char* tail = aName + length - kUnique - kTail;
  if (std::memcmp(tail, kPartialTail, kTail) != 0) return false;
  for (const char* p = tail + kTail; *p; ++p)
    if (!vemto::IsAsciiAlnum(*p)) return false;
  return true;
}

void ResetFileAccess() {
  if (gFiles.readFd >= 0) close(gFiles.readFd);
  gFiles.readFd = -1;
  DropPartial();
  gFiles.inputCount = gFiles.inputPosition = 0;
}

int OpenFile(KermitSession* aSession, const char* aName, int aMode, long /*aSize*/) {
  char path[kPathSize];
  if (!JoinPath(aSession->root, aName, path)) return -1;
  if (aMode == kOpenWrite)
    return FoldersWithoutLinks(aSession->root, aName) ? OpenForWriting(path) : -1;
  if (aMode != kOpenRead) return -1;
  if (gFiles.readFd >= 0) close(gFiles.readFd);
  gFiles.readFd = -1;
  gFiles.inputCount = gFiles.inputPosition = 0;
  // Links of the served directory lead to the pictures and firmware sent.
  const int fd = OpenRegularFile(AT_FDCWD, path);
  if (fd < 0) return -1;
  gFiles.readFd = fd;
  return 0;
}

long FileInfo(KermitSession* aSession, const char* aName, char* aDate, int aDateSize,
              int16_t* aBinary) {
  char path[kPathSize];
  struct stat st;
  if (aDateSize < 18 || !JoinPath(aSession->root, aName, path) || stat(path, &st) != 0) return -1;
  struct tm local;
  localtime_r(&st.st_mtime, &local);
  std::snprintf(aDate, aDateSize, "%04d%02d%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // Files are chosen automatically, and that means binary.
  *aBinary = 1;
  return static_cast<long>(st.st_size);
}

int ReadFileByte(KermitSession* aSession) {
  if (gFiles.readFd < 0) return -1;
  if (gFiles.inputPosition >= gFiles.inputCount &&
      (aSession->binary ? RefillBinary() : RefillText()) < 0)
    return -1;
  return gFiles.input[gFiles.inputPosition++];
}

int WriteFileData(KermitSession* aSession, const unsigned char* aBytes, int aLength) {
  if (gFiles.writeFd < 0) return -1;
  if (aSession->binary) return WriteAll(gFiles.writeFd, aBytes, aLength) ? 0 : -1;
  // Text is stored with LF line ends: every CR goes, and so does every NUL,
  // through exactly the bytes given.
  unsigned char kept[kKermitFileBufferSize];
  int start = 0;
  while (start < aLength) {
    int count = 0;
    for (; start < aLength && count < static_cast<int>(sizeof kept); ++start)
      if (aBytes[start] != '\r' && aBytes[start] != '\0') kept[count++] = aBytes[start];
    if (!WriteAll(gFiles.writeFd, kept, count)) return -1;
  }
  return 0;
}

int CloseFile(KermitSession* /*aSession*/, int aCode, int aMode) {
  if (aMode == kOpenRead) {
    if (gFiles.readFd < 0) return 0;
    const int rc = close(gFiles.readFd);
    gFiles.readFd = -1;
    return rc == 0 ? 0 : -1;
  }
  if (aMode != kOpenWrite) return -1;
  if (gFiles.writeFd < 0) return 0;
  const int rc = close(gFiles.writeFd);
  gFiles.writeFd = -1;
  // A discarded or failed file leaves nothing behind, and its target, if
  // any, stays as it was.
  if (rc != 0 || aCode == 'D' || !IsRegularOrAbsent(gFiles.target) ||
      rename(gFiles.partial, gFiles.target) != 0) {
    DropPartial();
    return rc != 0 || aCode != 'D' ? -1 : 0;
  }
  gFiles.partial[0] = '\0';
  return 0;
}

int CheckFile(KermitSession* aSession, const char* aName) {
  char path[kPathSize];
  return JoinPath(aSession->root, aName, path) && IsRegularFile(path) ? 0 : -1;
}

}  // namespace vemto::radiohub::kermit
