/*
 * Builds the tree of mounted storages, lists its elements by precedence and tests their conditions
 * against a request's context. Nodes own their elements while a ProviderList holds bare pointers,
 * so a list must not outlive the elements it names. Insertion only appends to a node; precedence
 * order comes from SortByPrecedence, which works on a list and leaves the tree as it was.
 */
#include "io/manager/MountTree.h"

#include <algorithm>

#include "io/nsWebserverFileIOProvider.h"

namespace vemto::webserver {

namespace {

std::shared_ptr<DeletionMarkers> DeletionMarkersOf(nsIWebserverIOProvider* aProvider) {
  nsWebserverFileIOProvider* file = nsWebserverFileIOProvider::FromProvider(aProvider);
  return file ? file->DeletionMarkers() : nullptr;
}

}  // namespace

bool MountCondition::Allows(nsIWebserverContext* aContext) const {
  if (type == kFixed) return fixedValue;
  // A type that is neither of the two known ones allows, as an absent condition does.
  if (type != kContextProperty) return true;
  if (!aContext) return false;
  if (!value.IsEmpty()) {
    nsAutoString held;
    return NS_SUCCEEDED(aContext->GetPropertyAsAString(property, held)) && held.Equals(value);
  }
  bool held = false;
  return NS_SUCCEEDED(aContext->GetPropertyAsBool(property, &held)) && held;
}

nsIOProviderElement::nsIOProviderElement(int32_t aPriority, bool aLast, uint32_t aMountPointLength,
                                         const nsACString& aName, nsIWebserverIOProvider* aProvider,
                                         MountCondition aCanRead, MountCondition aCanWrite)
    : mPriority(aPriority),
      mLast(aLast),
      mMountPointLength(aMountPointLength),
      mName(aName),
      mProvider(aProvider),
      mCanRead(std::move(aCanRead)),
      mCanWrite(std::move(aCanWrite)),
      mDeletionMarkers(DeletionMarkersOf(aProvider)) {}

// The element cannot be copied and its node owns it, so dropping the node or the tree ends each
// mount once. A destructor has no way to report a failed Umount.
nsIOProviderElement::~nsIOProviderElement() {
  if (mProvider) (void)mProvider->Umount();
}

bool CompareProviderElements(const nsIOProviderElement* a, const nsIOProviderElement* b) {
  // Priority decides first, so 10 at "/" comes before 5 at "/media/". With equal priorities
  // "/media/" (length 7) comes before "/" (length 1).
  if (a->mPriority != b->mPriority) return a->mPriority > b->mPriority;
  if (a->mMountPointLength != b->mMountPointLength)
    return a->mMountPointLength > b->mMountPointLength;
  return Compare(a->mName, b->mName) < 0;
}

void SortByPrecedence(ProviderList& aList) {
  std::stable_sort(aList.begin(), aList.end(), CompareProviderElements);
}

void InsertProviderElement(nsIOProviderNode* aRoot, const nsAString& aMountPoint,
                           std::unique_ptr<nsIOProviderElement> aElement) {
  nsIOProviderNode* node = aRoot;
  int32_t index = 1;
  int32_t slash = 0;
  // For "/media/usb/" the slashes at 6 and 10 give the segments "media/" and "usb/". "/" has no
  // slash from index 1 on and stays at the root. Text after the last slash is not looked at, so a
  // mount point must end in "/".
  while ((slash = aMountPoint.FindChar(u'/', index)) > 0) {
    nsString segment(Substring(aMountPoint, index, slash + 1 - index));
    std::unique_ptr<nsIOProviderNode>& child = node->mChildren[segment];
    if (!child) child = std::make_unique<nsIOProviderNode>();
    node = child.get();
    index = slash + 1;
  }
  node->mProviders.push_back(std::move(aElement));
}

void GetAllProviders(const nsIOProviderNode* aNode, ProviderList& aList) {
  for (const auto& element : aNode->mProviders) aList.push_back(element.get());
  for (const auto& [key, child] : aNode->mChildren) GetAllProviders(child.get(), aList);
}

bool HasReadableProvider(const nsIOProviderNode* aNode, nsIWebserverContext* aContext) {
  if (FirstReadable(aNode, aContext)) return true;
  for (const auto& [key, child] : aNode->mChildren) {
    if (HasReadableProvider(child.get(), aContext)) return true;
  }
  return false;
}

// Goes by the order of insertion at this node, not by precedence, and does not look into the
// children.
nsIOProviderElement* FirstReadable(const nsIOProviderNode* aNode, nsIWebserverContext* aContext) {
  for (const auto& element : aNode->mProviders) {
    if (element->CanRead(aContext)) return element.get();
  }
  return nullptr;
}

}  // namespace vemto::webserver
