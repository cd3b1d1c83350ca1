/*
 * Counts the paths of queued changes: Add raises the counts, Remove lowers them by the same rules,
 * and Touches and Places ask whether a key is present. A change's paths and kind must therefore
 * not alter between Add and Remove. A key goes on viewing the string of the change that first
 * brought it, even once that change is removed while another has the same path.
 */
#include "io/transaction/QueuedPaths.h"

#include "io/transaction/PathView.h"

namespace {

std::u16string_view Exact(const nsAString& aPath) { return vemto::webserver::PathView(aPath); }

// "/docs/sub/" and "/docs/sub" name one place.
std::u16string_view Place(const nsAString& aPath) {
  // The length test keeps the root: "/" stays "/" instead of becoming empty.
  const uint32_t length =
      aPath.Length() > 1 && aPath.Last() == u'/' ? aPath.Length() - 1 : aPath.Length();
  return std::u16string_view(aPath.BeginReading(), length);
}

}  // namespace

nsWebserverIOTransactionQueuedPaths::nsWebserverIOTransactionQueuedPaths(
    const std::list<std::unique_ptr<Action>>& aQueue) {
  for (const auto& action : aQueue) Add(*action);
}

void nsWebserverIOTransactionQueuedPaths::Add(const Action& aAction) {
  Count(mTouched, Exact(aAction.DestinationPath()), 1);
  if (!aAction.SourcePath().IsEmpty()) Count(mTouched, Exact(aAction.SourcePath()), 1);
  if (aAction.GetKind() != Action::kDelete) Count(mPlaced, Place(aAction.DestinationPath()), 1);
}

void nsWebserverIOTransactionQueuedPaths::Remove(const Action& aAction) {
  Count(mTouched, Exact(aAction.DestinationPath()), -1);
  if (!aAction.SourcePath().IsEmpty()) Count(mTouched, Exact(aAction.SourcePath()), -1);
  if (aAction.GetKind() != Action::kDelete) Count(mPlaced, Place(aAction.DestinationPath()), -1);
}

bool nsWebserverIOTransactionQueuedPaths::Touches(const nsAString& aPath) const {
  return mTouched.contains(Exact(aPath));
}

bool nsWebserverIOTransactionQueuedPaths::Places(const nsAString& aPath) const {
  return mPlaced.contains(Place(aPath));
}

void nsWebserverIOTransactionQueuedPaths::Count(Counts& aCounts, std::u16string_view aKey,
                                                int aStep) {
  auto found = aCounts.try_emplace(aKey, 0).first;
  // In size_t a step of -1 wraps, so 1 becomes 0. Removing a change that was not added would wrap
  // 0 to the largest value and leave the key behind.
  found->second += aStep;
  // Presence alone is the answer to a lookup, so a count of zero may not stay.
  if (found->second == 0) aCounts.erase(found);
}
