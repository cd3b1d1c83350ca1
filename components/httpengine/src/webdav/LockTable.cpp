/*
 * Keeps WebDAV locks in a path tree and a token map, and accounts for the bytes they take. A lock
 * enters through Place, which checks every key for conflicts before filing it, and leaves through
 * Remove, RemoveAtAndBelow or Sweep, which pair Unfile (the tree) with Forget (token and byte
 * counts). Place does not check the size limits itself, so HasRoomFor has to be asked first.
 * Charges are recomputed from the lock when it leaves, so the texts they count must not change
 * while it is filed, except through KeepEndAtCommit, which adjusts the totals.
 */
#include "webdav/LockTable.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vemto::httpengine {

namespace {

std::string TokenKey(const nsACString& token) {
  return std::string(token.BeginReading(), token.Length());
}

// How far below a lock's node its depth reaches.
bool Reaches(const nsHttpdLockToken& lock, size_t distance) {
  // Distance 0 is the lock's own node, which any depth reaches; depth 1 reaches the children but
  // not the grandchildren.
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

// Every key the lock is filed under, its own first, each once.
std::vector<const nsString*> FiledKeys(const nsHttpdLockToken& lock) {
  // The result points into the lock, so it is good only while the lock lives and its keys stay
  // unchanged. Dropping duplicates keeps a lock from being filed, or charged, twice at one node.
  std::vector<const nsString*> keys{&lock.Key()};
  for (const nsString& other : lock.OtherKeys()) {
    if (std::none_of(keys.begin(), keys.end(),
                     [&](const nsString* key) { return *key == other; })) {
      keys.push_back(&other);
    }
  }
  return keys;
}

// The locks once each, in the order first met.
std::vector<nsHttpdLockToken*> Unique(std::vector<nsHttpdLockToken*> locks) {
  // A lock filed under several keys turns up once per node in a walk. Handling it twice on removal
  // would subtract its bytes twice.
  std::vector<nsHttpdLockToken*> unique;
  for (nsHttpdLockToken* lock : locks) {
    if (std::find(unique.begin(), unique.end(), lock) == unique.end()) unique.push_back(lock);
  }
  return unique;
}

}  // namespace

bool LocksCompatible(LockScope a, LockScope b) {
  // Local is tested first, so it wins against any other scope; after that a single non-shared side
  // is enough to conflict.
  if (a == LockScope::Local || b == LockScope::Local) return true;
  return a == LockScope::Shared && b == LockScope::Shared;
}

bool LockPathCursor::Next(std::u16string_view& aSegment) {
  if (mStart >= mPath.size()) return false;
  const size_t slash = mPath.find(u'/', mStart);
  const size_t end = slash == std::u16string_view::npos ? mPath.size() : slash;
  aSegment = mPath.substr(mStart, end - mStart);
  // Steps over the slash. For "/a/b/" the start ends up at 5, the length, so the trailing slash
  // yields no empty segment; in "/a//b" the second slash is met at the start position and yields
  // one.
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
  const auto segments = LockPathSegments(aPath);
  for (const nsString* key : FiledKeys(aLock)) {
    const auto locked = LockPathSegments(*key);
    // The size test comes first because std::equal reads as many segments of the path as the key
    // has. Whole segments are compared, so "/a" does not cover "/ab". With depth 1, "/a" covers
    // "/a/b" (distance 1) but not "/a/b/c" (distance 2).
    if (locked.size() <= segments.size() &&
        std::equal(locked.begin(), locked.end(), segments.begin()) &&
        Reaches(aLock, segments.size() - locked.size())) {
      return true;
    }
  }
  return false;
}

LockTable::~LockTable() { FreeBelow(mRoot); }

size_t LockTable::LockCost(const nsHttpdLockToken& aLock) {
  size_t ends = 0;
  // Keys added by KeepEndAtCommit count here too, so Forget gives back their bytes along with the
  // rest.
  for (const nsString& key : aLock.EndsAtCommit()) ends += EndAtCommitCost(key);
  size_t keys = aLock.Key().Length();
  for (const nsString& key : aLock.OtherKeys()) keys += key.Length();
  return kLockBytes + ends +
         sizeof(char16_t) * (aLock.Owner().Length() + aLock.DecodedPath().Length() + keys +
                             aLock.Creator().Length()) +
         aLock.Token().Length() + aLock.Client().Length();
}

size_t LockTable::ClientCost(const nsHttpdLockToken& aLock) {
  size_t nodes = 0;
  for (const nsString* key : FiledKeys(aLock)) {
    LockPathCursor cursor(*key);
    // For a single key "/a/b" this adds 2 * (160 + 2) = 324 bytes, whether or not the tree already
    // has those nodes.
    for (std::u16string_view segment; cursor.Next(segment);) nodes += NodeCost(segment);
  }
  return LockCost(aLock) + nodes;
}

size_t LockTable::NodeCost(std::u16string_view aName) {
  return kNodeBytes + sizeof(char16_t) * aName.size();
}

size_t LockTable::EndAtCommitCost(const nsString& aKey) {
  return NodeCost(std::u16string_view(aKey.BeginReading(), aKey.Length()));
}

bool LockTable::KeepEndAtCommit(nsHttpdLockToken& aLock, const nsString& aKey) {
  const auto& kept = aLock.EndsAtCommit();
  if (std::find(kept.begin(), kept.end(), aKey) != kept.end()) return true;
  const size_t cost = EndAtCommitCost(aKey);
  // Both limits are tested before anything changes, so a refusal leaves the lock and the totals as
  // they were. For "/a/b" the cost is 160 + 2 * 4 = 168.
  if (mBytes + cost > kTableBytes || ClientBytes(aLock.Client()) + cost > kClientBytes) {
    return false;
  }
  aLock.AddEndAtCommit(aKey);
  mBytes += cost;
  mClientBytes[std::string(aLock.Client().BeginReading(), aLock.Client().Length())] += cost;
  return true;
}

size_t LockTable::ClientBytes(const nsACString& aClient) const {
  auto found = mClientBytes.find(std::string_view(aClient.BeginReading(), aClient.Length()));
  return found == mClientBytes.end() ? 0 : found->second;
}

bool LockTable::HasRoomFor(const nsHttpdLockToken& aLock) const {
  if (NS_ConvertUTF16toUTF8(aLock.Owner()).Length() > kOwnerBytes) return false;
  // The nodes the lock would add: those of its keys' paths the tree lacks
  // (a node two keys share counted for each).
  size_t added = 0;
  for (const nsString* key : FiledKeys(aLock)) {
    const Node* node = &mRoot;
    LockPathCursor cursor(*key);
    for (std::u16string_view segment; cursor.Next(segment);) {
      // Once a segment is missing, node stays null and all deeper segments count as new. With "/a"
      // in the tree, a lock on "/a/b/c" adds the nodes b and c.
      if (node) {
        auto found = node->children.find(segment);
        node = found == node->children.end() ? nullptr : found->second.get();
      }
      if (!node) added += NodeCost(segment);
    }
    // A node still set here is the key's own, so the limit concerns locks on exactly this path,
    // not those above or below it.
    if (node && node->locks.size() >= kLocksPerPath) return false;
  }
  if (mBytes + added + LockCost(aLock) > kTableBytes) return false;
  return ClientBytes(aLock.Client()) + ClientCost(aLock) <= kClientBytes;
}

bool LockTable::ConflictsAt(const nsAString& aKey, const nsHttpdLockToken& aLock) const {
  const auto segments = LockPathSegments(aKey);
  // Judged on the nodes there are: a path the tree lacks has no lock below.
  const Node* node = &mRoot;
  // Going down, it is the existing lock's depth that matters. For "/a/b" the root is at distance
  // 2, a at 1 and b at 0. The new lock's own depth comes in with ConflictsBelow.
  if (!CompatibleWithNode(node->locks, aLock, segments.size())) return true;
  size_t level = 0;
  for (; level < segments.size(); ++level) {
    auto found = node->children.find(segments[level]);
    if (found == node->children.end()) break;
    node = found->second.get();
    if (!CompatibleWithNode(node->locks, aLock, segments.size() - level - 1)) return true;
  }
  return level == segments.size() && ConflictsBelow(*node, aLock);
}

void LockTable::FileAt(const nsAString& aKey, nsHttpdLockToken* aLock) {
  const auto segments = LockPathSegments(aKey);
  Node* node = &mRoot;
  for (const std::u16string& segment : segments) {
    // A new entry starts with a null pointer and is filled in just below; an existing node is
    // reused and not charged again.
    auto [made, inserted] = node->children.try_emplace(segment);
    if (inserted) {
      made->second = std::make_unique<Node>();
      made->second->parent = node;
      // std::map never moves its keys, so this pointer stays valid until the entry is erased.
      made->second->name = &made->first;
      ++mNodes;
      mBytes += NodeCost(segment);
    }
    node = made->second.get();
  }
  node->locks.push_back(aLock);
}

void LockTable::Unfile(const nsHttpdLockToken& aLock) {
  for (const nsString* key : FiledKeys(aLock)) {
    Node* node = FindNode(*key);
    if (!node) continue;
    auto it =
        std::find_if(node->locks.begin(), node->locks.end(),
                     [&](const RefPtr<nsHttpdLockToken>& filed) { return filed.get() == &aLock; });
    if (it == node->locks.end()) continue;
    node->locks.erase(it);
    // May free the node and some of its ancestors, so neither may be used afterwards. The next key
    // is looked up afresh from the root.
    PruneUp(node);
  }
}

bool LockTable::Place(nsHttpdLockToken* aLock) {
  // Under every key of its resource: a lock met through another spelling
  // of a file (above it or below it) conflicts as one met through its own.
  const std::vector<const nsString*> keys = FiledKeys(*aLock);
  // All keys are checked before the first is filed; filing as it went would need undoing when a
  // later key conflicts.
  for (const nsString* key : keys) {
    if (ConflictsAt(*key, *aLock)) return false;
  }
  for (const nsString* key : keys) FileAt(*key, aLock);
  mTokens[TokenKey(aLock->Token())] = aLock;
  // The nodes were already added to mBytes by FileAt, so just the lock's own cost is due here,
  // while the client pays for the full paths as well.
  mBytes += LockCost(*aLock);
  mClientBytes[std::string(aLock->Client().BeginReading(), aLock->Client().Length())] +=
      ClientCost(*aLock);
  return true;
}

// Every lock below `node` that the new lock reaches (as far as its depth
// goes; infinity: all of them) must be compatible with it.
bool LockTable::ConflictsBelow(const Node& aNode, const nsHttpdLockToken& aLock) const {
  // A lock of depth 0 affects nothing below its node, and the loop relies on this: it checks the
  // first level of children without asking for the depth.
  if (aLock.Depth() == 0) return false;
  std::vector<std::pair<const Node*, uint64_t>> pending{{&aNode, 0}};
  while (!pending.empty()) {
    const auto [node, distance] = pending.back();
    pending.pop_back();
    for (const auto& [name, child] : node->children) {
      for (const auto& existing : child->locks) {
        if (!LocksCompatible(existing->Scope(), aLock.Scope())) return true;
      }
      // The child is at distance + 1 and its children at distance + 2, so it is queued only if the
      // lock reaches those. With depth 1, the children are checked and the walk ends there.
      if (Reaches(aLock, distance + 2)) pending.emplace_back(child.get(), distance + 1);
    }
  }
  return false;
}

LockTable::Node* LockTable::FindNode(const nsAString& aPath) const {
  // Found read-only, changed only by the table's own non-const members.
  Node* node = const_cast<Node*>(&mRoot);
  LockPathCursor cursor(aPath);
  for (std::u16string_view segment; cursor.Next(segment);) {
    auto found = node->children.find(segment);
    if (found == node->children.end()) return nullptr;
    node = found->second.get();
  }
  return node;
}

std::vector<LockTable::Node*> LockTable::NodesBelow(const Node& aNode) {
  std::vector<Node*> order;
  std::vector<const Node*> pending{&aNode};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    for (const auto& [name, child] : node->children) {
      // A node is listed while its parent is being visited, which puts parents first although the
      // pending list is worked from its end.
      order.push_back(child.get());
      pending.push_back(child.get());
    }
  }
  return order;
}

void LockTable::Forget(const nsHttpdLockToken& aLock) {
  // This may drop the table's last reference while the lock is still read below, so callers hold
  // one of their own.
  mTokens.erase(TokenKey(aLock.Token()));
  mBytes -= LockCost(aLock);
  auto client =
      mClientBytes.find(std::string_view(aLock.Client().BeginReading(), aLock.Client().Length()));
  if (client == mClientBytes.end()) return;
  // The clamp keeps the unsigned count from wrapping round to a huge value.
  client->second -= std::min(client->second, ClientCost(aLock));
  if (client->second == 0) mClientBytes.erase(client);
}

void LockTable::Unlink(Node& aNode) {
  Node* parent = aNode.parent;
  --mNodes;
  // The name lives in the parent's map entry, so its cost is taken before the erase, which
  // destroys both the name and the node.
  mBytes -= NodeCost(*aNode.name);
  parent->children.erase(parent->children.find(*aNode.name));
}

void LockTable::PruneUp(Node* aNode) {
  while (aNode != &mRoot && aNode->IsEmpty()) {
    Node* parent = aNode->parent;
    Unlink(*aNode);
    aNode = parent;
  }
}

void LockTable::FreeBelow(Node& aNode) {
  // Each node is freed once its children have been taken from it, so that
  // freeing one never frees a chain.
  std::vector<std::unique_ptr<Node>> pending;
  // Moving the children out first leaves a node with none when it is destroyed. Otherwise the
  // nested unique_ptr destructors would recurse as deep as the path.
  auto takeChildren = [&](Node& node) {
    for (auto& [name, child] : node.children) {
      --mNodes;
      mBytes -= NodeCost(name);
      pending.push_back(std::move(child));
    }
    node.children.clear();
  };
  takeChildren(aNode);
  while (!pending.empty()) {
    std::unique_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    takeChildren(*node);
  }
}

RefPtr<nsHttpdLockToken> LockTable::Remove(const nsAString& aPath, const nsACString& aToken) {
  Node* node = FindNode(aPath);
  if (!node) return nullptr;
  for (const auto& lock : node->locks) {
    if (lock->Token().Equals(aToken)) {
      // A counted copy is needed because Unfile erases the list entry that `lock` refers to and
      // may free the node. Returning right after also avoids going on with a changed list.
      RefPtr<nsHttpdLockToken> removed = lock;
      Unfile(*removed);
      Forget(*removed);
      return removed;
    }
  }
  return nullptr;
}

LockTable::LockList LockTable::RemoveAtAndBelow(const nsAString& aPath) {
  LockList removed;
  // Collected in full before the first removal, since Unfile changes the lists and frees nodes.
  // Those on the path itself come after those below it.
  std::vector<nsHttpdLockToken*> going = LocksBelow(aPath);
  if (const LockList* here = LocksAt(aPath)) going.insert(going.end(), here->begin(), here->end());
  for (nsHttpdLockToken* lock : Unique(std::move(going))) {
    RefPtr<nsHttpdLockToken> kept = lock;
    Unfile(*kept);
    Forget(*kept);
    removed.push_back(std::move(kept));
  }
  return removed;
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
      // Cannot go below zero: the cursor yields exactly `depth` segments, so level never exceeds
      // depth.
      if (Reaches(*lock, depth - level)) covering.push_back(lock.get());
    }
    std::u16string_view segment;
    if (!cursor.Next(segment)) break;
    auto found = node->children.find(segment);
    if (found == node->children.end()) break;
    node = found->second.get();
  }
  return Unique(std::move(covering));
}

std::vector<nsHttpdLockToken*> LockTable::LocksBelow(const nsAString& aPath) const {
  std::vector<nsHttpdLockToken*> below;
  const Node* top = FindNode(aPath);
  if (!top) return below;
  for (const Node* node : NodesBelow(*top)) {
    for (const auto& lock : node->locks) below.push_back(lock.get());
  }
  return Unique(std::move(below));
}

int64_t LockTable::Sweep(int64_t aNow) {
  int64_t next = std::numeric_limits<int64_t>::max();
  std::vector<Node*> nodes = NodesBelow(mRoot);
  nodes.insert(nodes.begin(), &mRoot);
  // Gathered first and removed after the walk, because Unfile can free nodes that `nodes` still
  // points to.
  std::vector<nsHttpdLockToken*> expired;
  for (Node* node : nodes) {
    for (const auto& lock : node->locks) {
      const int64_t expiry = lock->Expiry();
      // A lock whose expiry equals aNow counts as expired. One that is expired but in use stays
      // and does not lower `next`.
      if (expiry > aNow) {
        if (expiry < next) next = expiry;
      } else if (lock->UseCount() == 0) {
        expired.push_back(lock.get());
      }
      // Otherwise a request still works under it; its hold re-arms the
      // sweep.
    }
  }
  // Taken off every node it is filed at, with the nodes left empty.
  for (nsHttpdLockToken* lock : Unique(std::move(expired))) {
    const RefPtr<nsHttpdLockToken> going = lock;
    Unfile(*going);
    Forget(*going);
  }
  return next;
}

bool LockTable::IsEmpty() const { return mRoot.IsEmpty(); }

}  // namespace vemto::httpengine
