// The WebDAV lock table: a tree with one node per path segment holding the
// locks placed on exactly that path, and the locks by token text. It makes
// the conflict checks and the expiry sweep; the lock provider guards it with
// its reader-writer lock.
#ifndef HTTPENGINE_WEBDAV_LOCKTABLE_H
#define HTTPENGINE_WEBDAV_LOCKTABLE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mozilla/RefPtr.h"
#include "nsString.h"
#include "webdav/nsHttpdLockToken.h"

namespace vemto::httpengine {

// The segments of a decoded path: "/" has none, "/a/b" and "/a/b/" have a
// and b, "/a//b" has an empty one between them.
std::vector<std::u16string> LockPathSegments(const nsAString& path);
// How many segments the path has.
size_t LockPathDepth(const nsAString& path);

// The segments of a path one after the other, as views into it (which
// must outlive the cursor), for walks that stop part-way down.
class LockPathCursor {
 public:
  explicit LockPathCursor(const nsAString& path) : mPath(path.BeginReading(), path.Length()) {}
  // The next segment; false past the last.
  bool Next(std::u16string_view& segment);

 private:
  std::u16string_view mPath;
  size_t mStart = 1;  // past the leading "/"
};

class LockTable {
 public:
  using LockList = std::vector<RefPtr<nsHttpdLockToken>>;

  // What a client can make the table keep: shared locks pile up on one
  // path, and each carries the owner text its client chose.
  static constexpr size_t kLocksPerPath = 64;
  static constexpr size_t kLocksInAll = 2048;
  static constexpr uint32_t kOwnerBytes = 4096;

  // Whether the table may take the lock: its owner within kOwnerBytes of
  // UTF-8, its path below kLocksPerPath locks and the table below
  // kLocksInAll (expired locks count until a sweep takes them).
  bool HasRoomFor(const nsHttpdLockToken& lock) const;

  // Places the lock on its path unless it conflicts with a lock that covers
  // that path or, for a lock with depth, with one below it. A refused lock
  // leaves the tree as it was.
  bool Place(nsHttpdLockToken* lock);
  // Takes the lock with this token text off the node of exactly `path`;
  // the removed lock, null when there is none.
  RefPtr<nsHttpdLockToken> Remove(const nsAString& path, const nsACString& token);
  nsHttpdLockToken* Find(const nsACString& token) const;
  // The locks placed on exactly `path`, oldest first; null when the path
  // has no node.
  const LockList* LocksAt(const nsAString& path) const;
  // The locks on `path` and its ancestors whose depth reaches it.
  std::vector<nsHttpdLockToken*> CoveringLocks(const nsAString& path) const;
  // The locks on the paths below `path`, at any depth.
  std::vector<nsHttpdLockToken*> LocksBelow(const nsAString& path) const;
  // Removes the expired locks that no request holds, and the nodes left
  // empty; the earliest expiry still in the table (INT64_MAX when none
  // counts).
  int64_t Sweep(int64_t now);
  bool IsEmpty() const;

 private:
  struct Node {
    LockList locks;
    std::map<std::u16string, std::unique_ptr<Node>, std::less<>> children;
    bool IsEmpty() const { return locks.empty() && children.empty(); }
  };

  const Node* FindNode(const nsAString& path) const;
  static bool ConflictsBelow(const Node& node, const nsHttpdLockToken& lock, uint32_t levels);
  static void CollectBelow(const Node& node, std::vector<nsHttpdLockToken*>& locks);
  void Prune(Node& node, int64_t now, int64_t& next);

  Node mRoot;
  std::unordered_map<std::string, RefPtr<nsHttpdLockToken>> mTokens;
};

// The scope rule: local locks coexist with everything, shared locks with
// each other.
bool LocksCompatible(LockScope a, LockScope b);

// Whether the lock is on `path` or on an ancestor whose depth reaches it.
bool LockCovers(const nsHttpdLockToken& lock, const nsAString& path);

}  // namespace vemto::httpengine

#endif
