#include "registry/FolderEntries.h"

#include <system_error>

namespace vemto::radiohub {

FolderEntries::FolderEntries(const std::string& aFolder) {
  std::error_code error;
  mEntries = std::filesystem::directory_iterator(aFolder, error);
  mOpened = !error;
}

const std::filesystem::directory_entry* FolderEntries::Next() {
  // The iterator stands on the first entry once made; each later call steps
  // it with an error code, as the plain step throws on a read error.
  if (mStarted && mEntries != std::filesystem::directory_iterator()) {
    std::error_code error;
    mEntries.increment(error);
    if (error) mEntries = std::filesystem::directory_iterator();
  }
  mStarted = true;
  return mEntries == std::filesystem::directory_iterator() ? nullptr : &*mEntries;
}

}  // namespace vemto::radiohub
