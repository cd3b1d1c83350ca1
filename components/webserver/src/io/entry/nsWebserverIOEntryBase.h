// What the file, directory and memory entries of the storage share: the
// path, the exists flag, the delegate entry, and the answers that are the
// same for all three. The other operations are each class's own.
#ifndef IO_ENTRY_NSWEBSERVERIOENTRYBASE_H
#define IO_ENTRY_NSWEBSERVERIOENTRYBASE_H

#include "nsCOMPtr.h"
#include "nsIWebserverIOEntry.h"
#include "nsString.h"

// {2e85f1b0-79ed-425c-8f18-5915a990f4c3}: asked of any entry derived from
// this class, QueryInterface answers the base object itself, so storage
// code can reach it through an entry it holds by its interface.
#define NS_WEBSERVERIOENTRYBASE_IID                                                \
  {                                                                                \
    0x2e85f1b0, 0x79ed, 0x425c, { 0x8f, 0x18, 0x59, 0x15, 0xa9, 0x90, 0xf4, 0xc3 } \
  }

class nsWebserverIOEntryBase : public nsIWebserverIOEntry {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_WEBSERVERIOENTRYBASE_IID)
  NS_DECL_THREADSAFE_ISUPPORTS

  // Without a delegate: NS_ERROR_NOT_IMPLEMENTED, the out-parameter untouched.
  NS_IMETHOD GetDelegateEntry(nsIWebserverIOEntry** aDelegate) override;
  NS_IMETHOD GetExists(bool* aExists) override;
  // No storage gives these properties a value: the string is emptied and
  // the answer is NS_ERROR_NOT_IMPLEMENTED.
  NS_IMETHOD GetId(nsACString& aId) override;
  NS_IMETHOD GetOwner(nsACString& aOwner) override;
  NS_IMETHOD GetPath(nsAString& aPath) override;

 protected:
  nsWebserverIOEntryBase(const nsAString& aPath, bool aExists, nsIWebserverIOEntry* aDelegate);
  virtual ~nsWebserverIOEntryBase() = default;

  const nsString mPath;
  bool mExists;
  const nsCOMPtr<nsIWebserverIOEntry> mDelegate;
};

#endif
