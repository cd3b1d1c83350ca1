// Descriptors of small files kept open between requests, so that serving
// the same file again costs no open, status read and close.
//
// A descriptor is found by the identity that a fresh read of the file's
// information gives (device, inode, permissions, owners, status change
// time). While it is held open its inode cannot be reused, so a path whose
// information names that inode names the very file the descriptor reads:
// a file replaced by a rename, deleted, made a directory or a link leading
// elsewhere shows another identity (or none) and is opened anew. Bytes and
// sizes are never kept here: reads through the descriptor see the file as it
// is, like those through a descriptor opened now.
//
// One set serves every file storage (it is made by the first that asks and
// goes with the last), bounded in count so that the storages together keep
// at most kCapacity descriptors; only files up to kLargestKept bytes are
// kept, so that what a deleted file still holds on the disk stays small. A
// file changed or removed through the storage is let go at once; one
// removed by anything else, when it makes room for another. Thread-safe.
#ifndef IO_FILE_OPENFILES_H
#define IO_FILE_OPENFILES_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "io/file/FileIdentity.h"
#include "io/file/nsWindowedFileStream.h"

namespace vemto::webserver {

class OpenFiles {
 public:
  using SharedFile = nsWindowedFileStream::SharedFile;

  static constexpr size_t kCapacity = 64;
  static constexpr int64_t kLargestKept = 64 * 1024;

  // The set the storages share.
  static std::shared_ptr<OpenFiles> Shared();

  // The descriptor kept for the file `aIdentity` names, or null.
  SharedFile Find(const FileIdentity& aIdentity);
  // Keeps `aFile`, open on the file `aIdentity` names, which is `aSize`
  // bytes long; larger files are not kept. The least recently found one
  // makes room when all places are taken.
  void Keep(const FileIdentity& aIdentity, int64_t aSize, SharedFile aFile);
  // Lets the descriptor of that file go (its readers keep theirs).
  void Forget(const FileIdentity& aIdentity);
  size_t Count();

 private:
  struct Key {
    dev_t device;
    ino_t inode;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& aKey) const {
      return std::hash<uint64_t>()(uint64_t(aKey.inode) * 0x9E3779B97F4A7C15ull ^
                                   uint64_t(aKey.device));
    }
  };
  struct Kept {
    FileIdentity identity;
    SharedFile file;
    uint64_t lastFound = 0;
  };

  std::mutex mLock;
  std::unordered_map<Key, Kept, KeyHash> mKept;
  uint64_t mClock = 0;
};

}  // namespace vemto::webserver

#endif
