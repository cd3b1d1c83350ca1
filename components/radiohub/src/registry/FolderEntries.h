// The entries of one folder, one at a time, in the order the folder gives
// them. A read error after the folder was opened ends the walk as its end
// does, and nothing throws: a folder removed or damaged while it is walked
// yields what was read up to there.
#ifndef RADIOHUB_REGISTRY_FOLDERENTRIES_H
#define RADIOHUB_REGISTRY_FOLDERENTRIES_H

#include <filesystem>
#include <string>

namespace vemto::radiohub {

class FolderEntries {
 public:
  explicit FolderEntries(const std::string& aFolder);

  // False when the folder could not be opened and read from.
  bool Opened() const { return mOpened; }
  // The next entry; null at the end of the folder or at a read error.
  const std::filesystem::directory_entry* Next();

 private:
  std::filesystem::directory_iterator mEntries;
  bool mOpened = false;
  bool mStarted = false;
};

}  // namespace vemto::radiohub

#endif
