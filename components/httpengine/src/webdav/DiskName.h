// What a path names on the disk, so that two changes of one file or folder
// are told as such however they reach it: through two storages over one
// folder, two mounts of it (a bind mount), or a symbolic link. Each folder
// or file on the way that exists is known by its device and inode number
// (with the name it was reached by); what does not exist yet by its name.
#ifndef HTTPENGINE_WEBDAV_DISKNAME_H
#define HTTPENGINE_WEBDAV_DISKNAME_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace vemto::httpengine {

class DiskName {
 public:
  // The name of the absolute native path `path`, read from the disk now; an
  // empty name (Known() false) for a path that is not absolute.
  static DiskName Of(const std::string& path);

  bool Known() const { return !mSteps.empty(); }

  // Whether `first` and `second` name one file or folder, or one is a
  // folder that holds the other. Two names are aligned on the deepest file
  // or folder they both pass through; below it their names are compared.
  static bool Overlap(const DiskName& first, const DiskName& second);

 private:
  struct Step {
    std::string name;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool SameFile(const Step& other) const {
      return exists && other.exists && device == other.device && inode == other.inode;
    }
  };
  std::vector<Step> mSteps;  // the root first
};

}  // namespace vemto::httpengine

#endif
