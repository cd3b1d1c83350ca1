// The mount tree of the storage manager: one node per path segment of every
// mount point ("media/" below the root for "/media/"), and at each node the
// storage providers mounted there, each with its precedence and its read
// and write conditions.
//
// A tree is built whole by a rebuild and only cut down afterwards (by an
// unmount), both under the manager's tree lock held exclusively; readers
// hold it shared and may keep raw pointers to nodes and elements until
// they let go of it.
#ifndef IO_MANAGER_MOUNTTREE_H
#define IO_MANAGER_MOUNTTREE_H

#include <map>
#include <memory>
#include <vector>

#include "io/file/DeletionMarkers.h"
#include "nsCOMPtr.h"
#include "nsIWebserverContext.h"
#include "nsIWebserverIOProvider.h"
#include "nsString.h"

namespace vemto::webserver {

// A read or write condition of a mount: a fixed answer, or a test on the
// request's user context.
struct MountCondition {
  static constexpr int32_t kFixed = 128;
  static constexpr int32_t kContextProperty = 32;

  int32_t type = kFixed;
  bool fixedValue = true;
  // The user-context property tested, and the text it must hold; an empty
  // value reads the property as a boolean.
  nsString property;
  nsString value;

  // A test on the user context fails without one: a request with no user
  // is no user that the condition names.
  bool Allows(nsIWebserverContext* aContext) const;
};

struct nsIOProviderElement {
  nsIOProviderElement(int32_t aPriority, bool aLast, uint32_t aMountPointLength,
                      const nsACString& aName, nsIWebserverIOProvider* aProvider,
                      MountCondition aCanRead, MountCondition aCanWrite);
  // Tells the provider that it is no longer mounted.
  ~nsIOProviderElement();
  nsIOProviderElement(const nsIOProviderElement&) = delete;
  nsIOProviderElement& operator=(const nsIOProviderElement&) = delete;

  bool CanRead(nsIWebserverContext* aContext) const { return mCanRead.Allows(aContext); }
  bool CanWrite(nsIWebserverContext* aContext) const { return mCanWrite.Allows(aContext); }
  bool IsFixedReadOnly() const {
    return mCanWrite.type == MountCondition::kFixed && !mCanWrite.fixedValue;
  }
  // Whether a lookup must ask this storage for deletion markers: a file
  // storage only when its directory holds any, any other always.
  bool MayHoldDeletionMarkers() const { return !mDeletionMarkers || mDeletionMarkers->Any(); }

  const int32_t mPriority;
  // When this storage lacks a path, no storage of lower precedence is asked.
  const bool mLast;
  // Of the mount point as mounted, its "/" characters included.
  const uint32_t mMountPointLength;
  // The preference record it came from; empty for a record of a source.
  const nsCString mName;
  const nsCOMPtr<nsIWebserverIOProvider> mProvider;
  const MountCondition mCanRead;
  const MountCondition mCanWrite;
  // Of a file storage; null for any other.
  const std::shared_ptr<DeletionMarkers> mDeletionMarkers;
};

struct nsIOProviderNode {
  // Declared first, so destroyed after the children.
  std::vector<std::unique_ptr<nsIOProviderElement>> mProviders;
  // Keyed by one path segment with its final "/", compared exactly.
  std::map<nsString, std::unique_ptr<nsIOProviderNode>> mChildren;
};

using ProviderList = std::vector<nsIOProviderElement*>;

// Whether `a` comes before `b`: higher priority, then the deeper mount
// point, then the record name sorting first.
bool CompareProviderElements(const nsIOProviderElement* a, const nsIOProviderElement* b);
// Sorts by precedence, keeping the order of elements that tie.
void SortByPrecedence(ProviderList& aList);

// Hangs the element at the node of the mount point, making the nodes on
// the way. The first character (the leading "/") is always skipped.
void InsertProviderElement(nsIOProviderNode* aRoot, const nsAString& aMountPoint,
                           std::unique_ptr<nsIOProviderElement> aElement);
// Every element of the subtree, a node's before its children's.
void GetAllProviders(const nsIOProviderNode* aNode, ProviderList& aList);
// Whether the context may read some element of the subtree.
bool HasReadableProvider(const nsIOProviderNode* aNode, nsIWebserverContext* aContext);
// The first element of the node that the context may read, or null.
nsIOProviderElement* FirstReadable(const nsIOProviderNode* aNode, nsIWebserverContext* aContext);

}  // namespace vemto::webserver

#endif
