// The entry of one path of a memory storage: a copy of its record (bytes
// and time) taken at lookup, so later changes of the table never reach it
// and it is used without the table's lock. It can be read and copied
// elsewhere; writing, deleting and moving it are refused.
#ifndef IO_MEMORY_NSWEBSERVERMEMORYIOENTRY_H
#define IO_MEMORY_NSWEBSERVERMEMORYIOENTRY_H

#include "io/entry/nsWebserverIOEntryBase.h"
#include "nsIWebserverMemoryIOEntry.h"

class nsWebserverMemoryIOEntry final : public nsWebserverIOEntryBase,
                                       public nsIWebserverMemoryIOEntry {
 public:
  NS_DECL_ISUPPORTS_INHERITED
  NS_DECL_NSIWEBSERVERIOENTRY
  NS_DECL_NSIWEBSERVERMEMORYIOENTRY

  static constexpr uint64_t kTypeId = 0xAACD3D2DF18F9F85ull;
  // The time of an entry whose path is not in the table.
  static constexpr int64_t kUnsetTime = INT64_MIN;

  // aLastModified: microseconds since the epoch; aName ends with "/" exactly
  // when the entry is a directory.
  nsWebserverMemoryIOEntry(const nsAString& aPath, bool aExists, int64_t aLastModified,
                           const nsAString& aName, const nsACString& aData);

 private:
  ~nsWebserverMemoryIOEntry() override = default;

  int64_t mLastModified;
  const nsString mName;
  const nsCString mData;
};

#endif
