// The DIR answer: a JSON array of {"filename":...,"etag":...} for the
// regular files and links of the served directory, at most six, with no
// spaces. Only whole entries that fit one data packet are listed.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kermit/FileOperations.h"
#include "kermit/FileTransfer.h"

namespace vemto::radiohub::kermit {

namespace {

constexpr int kMaxListed = 6;

void AppendJsonString(std::string& aOut, const char* aText) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(aText); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      aOut += '\\';
      aOut += static_cast<char>(*p);
    } else if (*p < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", *p);
      aOut += escaped;
    } else {
      aOut += static_cast<char>(*p);
    }
  }
}

bool IsFileOrLink(const char* aFolder, const dirent* aEntry) {
  if (aEntry->d_type == DT_REG || aEntry->d_type == DT_LNK) return true;
  if (aEntry->d_type != DT_UNKNOWN) return false;
  std::string path = std::string(aFolder) + "/" + aEntry->d_name;
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

// The etag of an entry, or false when it is not listed: a file whose CRC
// cannot be computed is left out, unless its name begins with '.' (the
// empty status markers), which gets 0.
bool EntryEtag(const char* aFolder, const char* aName, uint32_t* aCrc) {
  std::string path = std::string(aFolder) + "/" + aName;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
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
  DIR* dir = opendir(folder);
  if (!dir) return -1;
  const int budget = aCodedBudget < aOutSize - 1 ? aCodedBudget : aOutSize - 1;
  std::string listing = "[";
  int coded = 1;
  int listed = 0;
  while (listed < kMaxListed) {
    const dirent* entry = readdir(dir);
    if (!entry) break;
    uint32_t crc = 0;
    if (!IsFileOrLink(folder, entry) || IsPartialName(entry->d_name) ||
        !EntryEtag(folder, entry->d_name, &crc))
      continue;
    std::string object = listed ? ",{\"filename\":\"" : "{\"filename\":\"";
    AppendJsonString(object, entry->d_name);
    char etag[32];
    std::snprintf(etag, sizeof etag, "\",\"etag\":\"%08lx\"}", static_cast<unsigned long>(crc));
    object += etag;
    const int objectCoded =
        kermit_coded_length(aSession, reinterpret_cast<const unsigned char*>(object.data()),
                            static_cast<int>(object.size()));
    if (coded + objectCoded + 1 > budget) break;
    listing += object;
    coded += objectCoded;
    ++listed;
  }
  closedir(dir);
  listing += "]";
  std::snprintf(aOut, aOutSize, "%s", listing.c_str());
  return 0;
}

}  // namespace vemto::radiohub::kermit
