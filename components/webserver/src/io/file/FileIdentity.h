// Which file a path named when its information was read, and in what state
// of its ownership and permissions: enough to tell whether a descriptor
// opened earlier is still the one an open of that path would give now.
#ifndef IO_FILE_FILEIDENTITY_H
#define IO_FILE_FILEIDENTITY_H

#include <sys/stat.h>

#include <cstdint>

namespace vemto::webserver {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  // Permissions and owners are compared on their own as well: their change
  // time is as coarse as the kernel's clock tick.
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  int64_t changedSeconds = 0;
  int64_t changedNanoseconds = 0;

  static FileIdentity Of(const struct stat& aStatus) {
    return {aStatus.st_dev,
            aStatus.st_ino,
            aStatus.st_mode,
            aStatus.st_uid,
            aStatus.st_gid,
            int64_t(aStatus.st_ctim.tv_sec),
            int64_t(aStatus.st_ctim.tv_nsec)};
  }
  bool operator==(const FileIdentity&) const = default;
};

}  // namespace vemto::webserver

#endif
