// Whether a storage directory holds any deletion markers, so that looking a
// path up need not ask the file system for the markers of a storage that
// has none. Each file storage keeps the record of its directory; the
// directory is searched for markers once, on the first question, and a
// marker made afterwards through the storage (a DELETE, or a directory
// with markers moved in) is noted. A marker put into the directory by
// anything else while the storage is mounted is seen after the next mount.
#ifndef IO_FILE_DELETIONMARKERS_H
#define IO_FILE_DELETIONMARKERS_H

#include <atomic>
#include <memory>
#include <mutex>

#include "nsString.h"

namespace vemto::webserver {

class DeletionMarkers {
 public:
  // The record of the directory at `aRoot` (a native path), shared by every
  // storage mounted over it at the moment.
  static std::shared_ptr<DeletionMarkers> ForDirectory(const nsACString& aRoot);
  // Notes a marker made below `aRoot`; nothing when no storage over it is
  // mounted (the next one searches the directory anyway).
  static void NoteMarkerMade(const nsACString& aRoot);

  explicit DeletionMarkers(const nsACString& aRoot) : mRoot(aRoot) {}

  // Whether the directory may hold a marker. Thread-safe.
  bool Any();
  void NoteMarkerMade() { mAny.store(true, std::memory_order_release); }

 private:
  const nsCString mRoot;
  std::once_flag mSearched;
  std::atomic<bool> mAny{false};
};

}  // namespace vemto::webserver

#endif
