// The entry of a path that no storage holds. It stays missing for its whole
// life (a caller that wants the new state resolves the path again); the
// operations that create the path go to its delegate, the entry a write
// would make, when there is one.
#ifndef IO_ENTRY_NSWEBSERVERNOEXISTSENTRY_H
#define IO_ENTRY_NSWEBSERVERNOEXISTSENTRY_H

#include "nsCOMPtr.h"
#include "nsIWebserverIOEntry.h"
#include "nsString.h"

class nsWebserverNoExistsEntry final : public nsIWebserverIOEntry {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERIOENTRY

  static constexpr uint64_t kTypeId = 0x6A670429C8234812ull;

  // aDelegate may be null: then nothing can be written at this path.
  nsWebserverNoExistsEntry(const nsAString& aPath, nsIWebserverIOEntry* aDelegate);

 private:
  ~nsWebserverNoExistsEntry() = default;

  const nsString mPath;
  const nsCOMPtr<nsIWebserverIOEntry> mDelegate;
};

#endif
