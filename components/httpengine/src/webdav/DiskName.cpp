/*
 * Decides whether two native paths meet on the disk. Of splits a path into steps and records
 * device and inode for those that exist; Overlap aligns two such lists on a shared file or folder
 * and compares the names below it. Later changes on the disk are not seen.
 */
#include "webdav/DiskName.h"

#include <sys/stat.h>

#include <algorithm>

namespace vemto::httpengine {

DiskName DiskName::Of(const std::string& aPath) {
  DiskName result;
  if (aPath.empty() || aPath[0] != '/') return result;
  std::vector<std::string> names = {std::string()};  // the root
  for (size_t at = 1; at <= aPath.size();) {
    const size_t end = std::min(aPath.find('/', at), aPath.size());
    std::string name = aPath.substr(at, end - at);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    at = end + 1;
  }
  std::string walked;
  bool exists = true;
  for (std::string& name : names) {
    walked += walked.size() > 1 ? "/" + name : name.empty() ? "/" : name;
    Step step;
    struct stat st;
    // Once one step fails, the deeper ones are not looked up and go by name.
    exists = exists && ::stat(walked.c_str(), &st) == 0;
    if (exists) {
      step.exists = true;
      step.device = st.st_dev;
      step.inode = st.st_ino;
    }
    step.name = std::move(name);
    result.mSteps.push_back(std::move(step));
  }
  return result;
}

bool DiskName::Overlap(const DiskName& aFirst, const DiskName& aSecond) {
  // The deepest step of the first that the second passes through too.
  for (size_t i = aFirst.mSteps.size(); i-- > 0;) {
    for (size_t j = aSecond.mSteps.size(); j-- > 0;) {
      if (!aFirst.mSteps[i].SameFile(aSecond.mSteps[j])) continue;
      // With only "/a" on the disk, "/a/new/x" and "/a/new" align there, give min(3, 2) = 2, and
      // so compare just "new": they overlap.
      const size_t below = std::min(aFirst.mSteps.size() - i, aSecond.mSteps.size() - j);
      for (size_t k = 1; k < below; ++k) {
        if (aFirst.mSteps[i + k].name != aSecond.mSteps[j + k].name) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace vemto::httpengine
