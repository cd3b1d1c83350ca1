// The DIR answer: a JSON array of {"filename":...,"etag":...} for the
// regular files of the served directory, reached as they are or through a
// link, at most six, with no spaces. Only whole entries that fit one data
// packet are listed: one that does not fit is passed over, logged, and the
// listing goes on. Entries that are no regular file (folders, FIFOs,
// devices, sockets, dangling links) are left out and never opened.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Log4Sequence.h"
#include "kermit/FileOperations.h"
#include "kermit/FileTransfer.h"
#include "nsUTF8Utils.h"
#include "registry/RegularFiles.h"

namespace vemto::radiohub::kermit {

namespace {

constexpr int kMaxListed = 6;

void AppendEscapedByte(std::string& aOut, unsigned char aByte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", aByte);
  aOut += escaped;
}

// A file name as a JSON string. Names are bytes: what is UTF-8 goes as it
// is, and each byte that is not (a name written in Latin-1, say) becomes
// the character of that value, \u0080 to \u00ff, so the answer is valid
// JSON whatever the name.
void AppendJsonString(std::string& aOut, const char* aText) {
  const char* end = aText + std::strlen(aText);
  for (const char* p = aText; p < end;) {
    const char* start = p;
    char32_t c = 0;
    if (!UTF8Utils::DecodeOne(p, end, c)) {
      for (; start < p; ++start) AppendEscapedByte(aOut, static_cast<unsigned char>(*start));
    } else if (c == '"' || c == '\\') {
      aOut += '\\';
      aOut += static_cast<char>(c);
    } else if (c < 0x20) {
      AppendEscapedByte(aOut, static_cast<unsigned char>(c));
    } else {
      aOut.append(start, p);
    }
  }
}

// The etag of an entry of the folder open as `aFolder`, or false when it
// is not listed: a file whose CRC cannot be computed is left out, unless
// its name begins with '.' (the empty status markers), which gets 0.
bool EntryEtag(int aFolder, const char* aName, uint32_t* aCrc) {
  const int fd = OpenRegularFile(aFolder, aName);
  if (fd < 0) return false;
  FILE* file = fdopen(fd, "rb");
  if (!file) {
    close(fd);
    return false;
  }
  const int rc = FT_getFileCrc(file, 0, 0, aCrc);
  std::fclose(file);
  if (rc == 0) return true;
  *aCrc = 0;
  return aName[0] == '.';
}

}  // namespace

int ListDirectory(KermitSession* aSession, const char* aDirectory, char* aOut, int aOutSize,
                  int aCodedBudget) {
  char folder[kPathSize];
  if (!JoinPath(aSession->root, aDirectory, folder)) return -1;
  const size_t folderLength = std::strlen(folder);
  if (folderLength > 1 && folder[folderLength - 1] == '/') folder[folderLength - 1] = '\0';
  // The folder is read through one descriptor, its entries looked at and
  // opened relative to it. O_DIRECTORY: a FIFO of the folder's name is
  // refused, not waited on.
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return -1;
  }
  const int budget = aCodedBudget < aOutSize - 1 ? aCodedBudget : aOutSize - 1;
  std::string listing = "[";
  int coded = 1;
  int listed = 0;
  int skipped = 0;
  std::string firstSkipped;
  while (listed < kMaxListed) {
    const dirent* entry = readdir(dir);
    if (!entry) break;
    uint32_t crc = 0;
    if (IsPartialName(entry->d_name) || !EntryEtag(fd, entry->d_name, &crc)) continue;
    std::string object = listed ? ",{\"filename\":\"" : "{\"filename\":\"";
    AppendJsonString(object, entry->d_name);
    char etag[32];
    std::snprintf(etag, sizeof etag, "\",\"etag\":\"%08lx\"}", static_cast<unsigned long>(crc));
    object += etag;
    const int objectCoded =
        kermit_coded_length(aSession, reinterpret_cast<const unsigned char*>(object.data()),
                            static_cast<int>(object.size()));
    // An entry too long for what is left of the packet is passed over:
    // the files after it, the device's configuration among them, are
    // still listed.
    if (coded + objectCoded + 1 > budget) {
      if (!skipped++) firstSkipped = entry->d_name;
      continue;
    }
    listing += object;
    coded += objectCoded;
    ++listed;
  }
  closedir(dir);
  if (skipped) {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("radioHub");
    // Names come from devices: logged as the listing writes them.
    std::string folderShown, nameShown;
    AppendJsonString(folderShown, aDirectory);
    AppendJsonString(nameShown, firstSkipped.c_str());
    LOG4_WARN(logger,
              "DIR of \"%.64s\": %d entries too long for the packet left out, first \"%.64s\"",
              folderShown.c_str(), skipped, nameShown.c_str());
  }
  listing += "]";
  std::snprintf(aOut, aOutSize, "%s", listing.c_str());
  return 0;
}

}  // namespace vemto::radiohub::kermit
