#include "io/file/DeletionMarkers.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "io/file/ReservedNames.h"

namespace vemto::webserver {

namespace {

// An object of the module, not one left to the process: the module may be
// unloaded before the process ends, and what it allocated goes with it.
std::mutex gRecordsLock;
std::map<std::string, std::weak_ptr<DeletionMarkers>> gRecords;

// Whether any name below `aRoot` ends like a marker. A directory that cannot
// be read through counts as holding one: looking up costs time, missing a
// marker would show a deleted file.
bool SearchForMarkers(const std::string& aRoot) {
  const NS_ConvertUTF16toUTF8 suffix(kDeletionMarkerSuffix);
  const std::string_view wanted(suffix.get(), suffix.Length());
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(aRoot, error);
  if (error) return error != std::errc::no_such_file_or_directory;
  for (const std::filesystem::recursive_directory_iterator end; walk != end;
       walk.increment(error)) {
    if (error) return true;
    const std::string name = walk->path().filename().string();
    if (name.ends_with(wanted)) return true;
  }
  return bool(error);
}

}  // namespace

std::shared_ptr<DeletionMarkers> DeletionMarkers::ForDirectory(const nsACString& aRoot) {
  const std::lock_guard<std::mutex> guard(gRecordsLock);
  std::weak_ptr<DeletionMarkers>& slot =
      gRecords[std::string(aRoot.BeginReading(), aRoot.Length())];
  std::shared_ptr<DeletionMarkers> record = slot.lock();
  if (!record) {
    record = std::make_shared<DeletionMarkers>(aRoot);
    slot = record;
  }
  return record;
}

void DeletionMarkers::NoteMarkerMade(const nsACString& aRoot) {
  const std::lock_guard<std::mutex> guard(gRecordsLock);
  auto found = gRecords.find(std::string(aRoot.BeginReading(), aRoot.Length()));
  if (found == gRecords.end()) return;
  if (std::shared_ptr<DeletionMarkers> record = found->second.lock()) record->NoteMarkerMade();
}

bool DeletionMarkers::Any() {
  std::call_once(mSearched, [this] {
    if (SearchForMarkers(std::string(mRoot.get(), mRoot.Length()))) NoteMarkerMade();
  });
  return mAny.load(std::memory_order_acquire);
}

}  // namespace vemto::webserver
