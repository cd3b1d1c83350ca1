// The URIs of the archive schemes: a standard URL that a page may later
// point at another address (resetURI).
#ifndef VEMTO_SERVICES_ARCHIVEURI_H
#define VEMTO_SERVICES_ARCHIVEURI_H

#include <mutex>

#include "nsCOMPtr.h"
#include "nsIArchiveURI.h"

namespace vemto::archive {

class ArchiveURI final : public nsIArchiveURI {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_FORWARD_NSIURI(Inner()->)
  NS_DECL_NSIARCHIVEURI

  explicit ArchiveURI(nsIURI* aInner) : mInner(aInner) {}

 private:
  ~ArchiveURI() = default;
  nsCOMPtr<nsIURI> Inner();

  std::mutex mLock;
  nsCOMPtr<nsIURI> mInner;
};

// A new archive URI of `spec` (relative to `base` when it has no scheme).
nsresult NewArchiveURI(const nsACString& aSpec, nsIURI* aBase, nsIURI** aResult);

}  // namespace vemto::archive

#endif
