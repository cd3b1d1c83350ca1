// The WebDAV lock table: a tree with one node per path segment holding the
// locks placed on exactly that path, and the locks by token text. A lock is
// filed under its key and under each of its other keys (the spellings of
// its resource on the file systems mounted above its own), once each. It makes
// the conflict checks and the expiry sweep; the lock provider guards it with
// its reader-writer lock. A node lives only while a lock on it or below it
// needs it, and every walk of the tree is a loop, never a recursion: a
// path's depth is the client's choice.
#ifndef HTTPENGINE_WEBDAV_LOCKTABLE_H
#define HTTPENGINE_WEBDAV_LOCKTABLE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

  // What a client can make the table keep, in bytes: every node of the
  // path tree and every lock with the texts it carries (kNodeBytes and
  // kLockBytes stand for what each costs besides its texts). The table
  // holds kTableBytes at most, and one client's locks kClientBytes, each
  // lock counted with every node of its path as if no other lock shared
  // them, so that one client cannot take the table from the others.
  static constexpr size_t kTableBytes = 8u << 20;
  static constexpr size_t kClientBytes = kTableBytes / 4;
  static constexpr size_t kNodeBytes = 160;
  static constexpr size_t kLockBytes = 512;
  // Shared locks pile up on one path, and each carries the owner text its
  // client chose.
  static constexpr size_t kLocksPerPath = 64;
  static constexpr uint32_t kOwnerBytes = 4096;

  LockTable() = default;
  ~LockTable();
  LockTable(const LockTable&) = delete;
  LockTable& operator=(const LockTable&) = delete;

  // Whether the table may take the lock: its owner within kOwnerBytes of
  // UTF-8, its path below kLocksPerPath locks, the table within kTableBytes
  // and the lock's client within kClientBytes once it is placed (expired
  // locks count until a sweep takes them).
  bool HasRoomFor(const nsHttpdLockToken& lock) const;

  // Places the lock on its keys unless, under one of them, it conflicts
  // with a lock that covers that path or, for a lock with depth, with one
  // below it. A refused lock leaves the tree as it was.
  bool Place(nsHttpdLockToken* lock);
  // Keeps `key` among the keys whose locks end when the transaction of
  // `lock` (a lock of the table) is committed, charged to the table and to
  // the lock's client as a node of the tree; false, nothing kept, when
  // either has no room for it. A key kept already is not kept again.
  bool KeepEndAtCommit(nsHttpdLockToken& lock, const nsString& key);
  // Takes the lock with this token text on the node of exactly `path` off
  // the table (off every key it is filed under), and the nodes no other
  // lock needs any more; the removed lock, null when there is none.
  RefPtr<nsHttpdLockToken> Remove(const nsAString& path, const nsACString& token);
  // Takes every lock on `path` and below it off the table, with their
  // nodes; the removed locks.
  LockList RemoveAtAndBelow(const nsAString& path);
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

  // What the table holds now: its nodes (the root not counted), its bytes
  // and the bytes charged to one client.
  size_t Nodes() const { return mNodes; }
  size_t Bytes() const { return mBytes; }
  size_t ClientBytes(const nsACString& client) const;

  // What a lock costs besides its path's nodes, and what its client is
  // charged for it.
  static size_t LockCost(const nsHttpdLockToken& lock);
  static size_t ClientCost(const nsHttpdLockToken& lock);

 private:
  struct Node {
    LockList locks;
    std::map<std::u16string, std::unique_ptr<Node>, std::less<>> children;
    // Null for the root; `name` is this node's key in its parent's map.
    Node* parent = nullptr;
    const std::u16string* name = nullptr;
    bool IsEmpty() const { return locks.empty() && children.empty(); }
  };

  Node* FindNode(const nsAString& path) const;
  // Whether the lock, filed under `key`, would conflict with a lock that
  // covers the key or, for a lock with depth, with one below it.
  bool ConflictsAt(const nsAString& key, const nsHttpdLockToken& lock) const;
  // Files the lock on the node of `key`, making the nodes it lacks.
  void FileAt(const nsAString& key, nsHttpdLockToken* lock);
  // Takes the lock off the node of each of its keys, and the nodes no
  // other lock needs any more (its bookkeeping stays: Forget).
  void Unfile(const nsHttpdLockToken& lock);
  bool ConflictsBelow(const Node& node, const nsHttpdLockToken& lock) const;
  // Every node below `node` (not `node` itself), parents before children.
  static std::vector<Node*> NodesBelow(const Node& node);
  // Bookkeeping of a lock that leaves the table.
  void Forget(const nsHttpdLockToken& lock);
  static size_t NodeCost(std::u16string_view name);
  static size_t EndAtCommitCost(const nsString& key);
  // Frees an empty node other than the root.
  void Unlink(Node& node);
  // Frees `node` and its ancestors while nothing needs them.
  void PruneUp(Node* node);
  // Frees every node below `node` (which hold no lock any more), one at a
  // time.
  void FreeBelow(Node& node);

  Node mRoot;
  size_t mNodes = 0;
  size_t mBytes = 0;
  std::unordered_map<std::string, RefPtr<nsHttpdLockToken>> mTokens;
  // The bytes each client's locks are charged; no zero rows.
  std::map<std::string, size_t, std::less<>> mClientBytes;
};

// The scope rule: local locks coexist with everything, shared locks with
// each other.
bool LocksCompatible(LockScope a, LockScope b);

// Whether the lock is on `path` or on an ancestor whose depth reaches it,
// under any of its keys.
bool LockCovers(const nsHttpdLockToken& lock, const nsAString& path);

}  // namespace vemto::httpengine

#endif
