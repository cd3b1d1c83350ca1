#include "prefs/PrefWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "nsError.h"

namespace vemto::prefs {

namespace {

nsresult ErrnoToResult(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return NS_ERROR_FILE_ACCESS_DENIED;
    case EROFS:
      return NS_ERROR_FILE_READ_ONLY;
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

}  // namespace

std::string QuotePrefString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(c));
          out += escaped;
        } else {
          out += char(c);  // UTF-8 goes through as it is
        }
    }
  }
  out += '"';
  return out;
}

std::string FormatUserPrefs(const std::vector<std::pair<std::string, PrefValue>>& prefs) {
  std::string out =
      "// User preferences of this profile, written by the host.\n"
      "// Edit only while the host is not running: it rewrites this file.\n\n";
  for (const auto& [name, value] : prefs) {
    out += "user_pref(" + QuotePrefString(name) + ", ";
    if (const bool* b = std::get_if<bool>(&value))
      out += *b ? "true" : "false";
    else if (const int32_t* i = std::get_if<int32_t>(&value))
      out += std::to_string(*i);
    else
      out += QuotePrefString(std::get<std::string>(value));
    out += ");\n";
  }
  return out;
}

nsresult WriteFileAtomically(const std::string& path, const std::string& content) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "/." + base + ".tmp-XXXXXX";

  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return ErrnoToResult(errno);
  int err = 0;
  if (fchmod(fd, 0600) != 0 || !WriteAll(fd, content) || fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    return ErrnoToResult(err);
  }
  // The rename itself survives a power cut only once the folder is flushed.
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return NS_OK;
}

}  // namespace vemto::prefs
