#include "webdav/LockTable.h"

#include <algorithm>
#include <limits>

namespace vemto::httpengine {

namespace {

std::string TokenKey(const nsACString& token) {
  return std::string(token.BeginReading(), token.Length());
}

// How far below a lock's node its depth reaches.
bool Reaches(const nsHttpdLockToken& lock, size_t distance) {
  return static_cast<uint64_t>(lock.Depth()) >= distance;
}

bool CompatibleWithNode(const LockTable::LockList& locks, const nsHttpdLockToken& lock,
                        size_t distance) {
  for (const auto& existing : locks) {
    if (Reaches(*existing, distance) && !LocksCompatible(existing->Scope(), lock.Scope())) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool LocksCompatible(LockScope a, LockScope b) {
  if (a == LockScope::Local || b == LockScope::Local) return true;
  return a == LockScope::Shared && b == LockScope::Shared;
}

bool LockPathCursor::Next(std::u16string_view& aSegment) {
  if (mStart >= mPath.size()) return false;
  const size_t slash = mPath.find(u'/', mStart);
  const size_t end = slash == std::u16string_view::npos ? mPath.size() : slash;
  aSegment = mPath.substr(mStart, end - mStart);
  mStart = end + 1;
  return true;
}

size_t LockPathDepth(const nsAString& aPath) {
  LockPathCursor cursor(aPath);
  size_t depth = 0;
  for (std::u16string_view segment; cursor.Next(segment);) ++depth;
  return depth;
}

std::vector<std::u16string> LockPathSegments(const nsAString& aPath) {
  std::vector<std::u16string> segments;
  LockPathCursor cursor(aPath);
  for (std::u16string_view segment; cursor.Next(segment);) segments.emplace_back(segment);
  return segments;
}

bool LockCovers(const nsHttpdLockToken& aLock, const nsAString& aPath) {
  const auto locked = LockPathSegments(aLock.DecodedPath());
  const auto segments = LockPathSegments(aPath);
  if (locked.size() > segments.size()) return false;
  if (!std::equal(locked.begin(), locked.end(), segments.begin())) return false;
  return Reaches(aLock, segments.size() - locked.size());
}

bool LockTable::HasRoomFor(const nsHttpdLockToken& aLock) const {
  if (NS_ConvertUTF16toUTF8(aLock.Owner()).Length() > kOwnerBytes) return false;
  if (mTokens.size() >= kLocksInAll) return false;
  const LockList* here = LocksAt(aLock.DecodedPath());
  return !here || here->size() < kLocksPerPath;
}

bool LockTable::Place(nsHttpdLockToken* aLock) {
  const auto segments = LockPathSegments(aLock->DecodedPath());
  Node* node = &mRoot;
  if (!CompatibleWithNode(node->locks, *aLock, segments.size())) return false;
  // The first node made on the way, so that a refusal leaves no empty
  // branch behind (refused requests could otherwise grow the tree without
  // any lock in it until a sweep happened to run).
  Node* firstNewParent = nullptr;
  const std::u16string* firstNewName = nullptr;
  auto refuse = [&] {
    if (firstNewParent) firstNewParent->children.erase(*firstNewName);
    return false;
  };
  for (size_t i = 0; i < segments.size(); ++i) {
    auto& child = node->children[segments[i]];
    if (!child) {
      child = std::make_unique<Node>();
      if (!firstNewParent) {
        firstNewParent = node;
        firstNewName = &segments[i];
      }
    }
    node = child.get();
    if (!CompatibleWithNode(node->locks, *aLock, segments.size() - i - 1)) return refuse();
  }
  if (aLock->Depth() != 0 && ConflictsBelow(*node, *aLock, aLock->Depth() - 1)) return refuse();
  node->locks.push_back(aLock);
  mTokens[TokenKey(aLock->Token())] = aLock;
  return true;
}

// Every lock below `node` is reached by the new lock as far as `levels`
// more levels go (infinity: all of them).
bool LockTable::ConflictsBelow(const Node& aNode, const nsHttpdLockToken& aLock, uint32_t aLevels) {
  for (const auto& [name, child] : aNode.children) {
    for (const auto& existing : child->locks) {
      if (!LocksCompatible(existing->Scope(), aLock.Scope())) return true;
    }
    if (aLevels != 0 && ConflictsBelow(*child, aLock, aLevels - 1)) return true;
  }
  return false;
}

const LockTable::Node* LockTable::FindNode(const nsAString& aPath) const {
  const Node* node = &mRoot;
  LockPathCursor cursor(aPath);
  for (std::u16string_view segment; cursor.Next(segment);) {
    auto found = node->children.find(segment);
    if (found == node->children.end()) return nullptr;
    node = found->second.get();
  }
  return node;
}

RefPtr<nsHttpdLockToken> LockTable::Remove(const nsAString& aPath, const nsACString& aToken) {
  // The node is found read-only and changed through the one owning path.
  Node* node = const_cast<Node*>(FindNode(aPath));
  if (!node) return nullptr;
  for (auto it = node->locks.begin(); it != node->locks.end(); ++it) {
    if ((*it)->Token().Equals(aToken)) {
      RefPtr<nsHttpdLockToken> removed = *it;
      node->locks.erase(it);
      mTokens.erase(TokenKey(aToken));
      return removed;
    }
  }
  return nullptr;
}

nsHttpdLockToken* LockTable::Find(const nsACString& aToken) const {
  auto found = mTokens.find(TokenKey(aToken));
  return found == mTokens.end() ? nullptr : found->second.get();
}

const LockTable::LockList* LockTable::LocksAt(const nsAString& aPath) const {
  const Node* node = FindNode(aPath);
  return node ? &node->locks : nullptr;
}

std::vector<nsHttpdLockToken*> LockTable::CoveringLocks(const nsAString& aPath) const {
  std::vector<nsHttpdLockToken*> covering;
  // Walked only as far as the tree has nodes: a change deep below the
  // locked paths (every folder of an unpack) costs no copy of its path.
  const size_t depth = LockPathDepth(aPath);
  LockPathCursor cursor(aPath);
  const Node* node = &mRoot;
  for (size_t level = 0;; ++level) {
    for (const auto& lock : node->locks) {
      if (Reaches(*lock, depth - level)) covering.push_back(lock.get());
    }
    std::u16string_view segment;
    if (!cursor.Next(segment)) break;
    auto found = node->children.find(segment);
    if (found == node->children.end()) break;
    node = found->second.get();
  }
  return covering;
}

std::vector<nsHttpdLockToken*> LockTable::LocksBelow(const nsAString& aPath) const {
  std::vector<nsHttpdLockToken*> below;
  if (const Node* node = FindNode(aPath)) CollectBelow(*node, below);
  return below;
}

void LockTable::CollectBelow(const Node& aNode, std::vector<nsHttpdLockToken*>& aLocks) {
  for (const auto& [name, child] : aNode.children) {
    for (const auto& lock : child->locks) aLocks.push_back(lock.get());
    CollectBelow(*child, aLocks);
  }
}

void LockTable::Prune(Node& aNode, int64_t aNow, int64_t& aNext) {
  for (auto it = aNode.locks.begin(); it != aNode.locks.end();) {
    nsHttpdLockToken& lock = **it;
    const int64_t expiry = lock.Expiry();
    if (expiry > aNow) {
      if (expiry < aNext) aNext = expiry;
      ++it;
    } else if (lock.UseCount() == 0) {
      mTokens.erase(TokenKey(lock.Token()));
      it = aNode.locks.erase(it);
    } else {
      // A request still works under it; its hold re-arms the sweep.
      ++it;
    }
  }
  for (auto it = aNode.children.begin(); it != aNode.children.end();) {
    Prune(*it->second, aNow, aNext);
    it = it->second->IsEmpty() ? aNode.children.erase(it) : std::next(it);
  }
}

int64_t LockTable::Sweep(int64_t aNow) {
  int64_t next = std::numeric_limits<int64_t>::max();
  Prune(mRoot, aNow, next);
  return next;
}

bool LockTable::IsEmpty() const { return mRoot.IsEmpty(); }

}  // namespace vemto::httpengine
