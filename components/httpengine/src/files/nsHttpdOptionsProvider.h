// The OPTIONS provider: every OPTIONS request is told the methods that have
// a provider (the entries of the method-provider category, read at each
// request so that providers added or removed at run time show) and the
// WebDAV classes the server speaks.
#ifndef HTTPENGINE_FILES_NSHTTPDOPTIONSPROVIDER_H
#define HTTPENGINE_FILES_NSHTTPDOPTIONSPROVIDER_H

#include "nsCOMPtr.h"
#include "nsICategoryManager.h"
#include "nsIHttpdMethodProvider.h"

class nsHttpdOptionsProvider final : public nsIHttpdMethodProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDMETHODPROVIDER

  nsresult Init();

 private:
  ~nsHttpdOptionsProvider() = default;

  nsCOMPtr<nsICategoryManager> mCategoryManager;
};

#endif
