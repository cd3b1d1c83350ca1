// The paths of the changes a commit has still to apply, counted so that
// each applied change asks in constant time whether a later one touches
// its paths: a queue walk per change made an unpack of deep folders cost
// their number squared. The table views the changes' own paths, so every
// change counted must outlive it.
#ifndef IO_TRANSACTION_QUEUEDPATHS_H
#define IO_TRANSACTION_QUEUEDPATHS_H

#include <list>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "io/transaction/TransactionAction.h"

class nsWebserverIOTransactionQueuedPaths {
 public:
  using Action = nsWebserverIOTransactionAction;

  explicit nsWebserverIOTransactionQueuedPaths(const std::list<std::unique_ptr<Action>>& aQueue);

  // A change queued elsewhere joins (one held inside a change of many
  // steps).
  void Add(const Action& aAction);
  // The change leaves the queue (it is being applied).
  void Remove(const Action& aAction);
  // Whether a queued change has the path, exactly, as its destination or
  // its source.
  bool Touches(const nsAString& aPath) const;
  // Whether a queued change other than a removal puts something at the
  // path (a folder's path with or without its final "/").
  bool Places(const nsAString& aPath) const;

 private:
  using Counts = std::unordered_map<std::u16string_view, size_t>;
  static void Count(Counts& aCounts, std::u16string_view aKey, int aStep);

  Counts mTouched;
  Counts mPlaced;
};

#endif
