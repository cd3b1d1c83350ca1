// The nested diagnostic context of the calling thread, behind nsILog4NDCUtil.
#ifndef VEMTO_NSLOG4NDCUTIL_H
#define VEMTO_NSLOG4NDCUTIL_H

#include "nsILog4NDCUtil.h"
#include "nsISupportsImpl.h"

class nsLog4NDCUtil final : public nsILog4NDCUtil {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSILOG4NDCUTIL

  nsLog4NDCUtil() = default;

 private:
  ~nsLog4NDCUtil() = default;
};

#endif
