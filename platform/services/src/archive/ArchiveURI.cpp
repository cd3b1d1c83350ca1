/*
 * Makes archive URIs around a standard URL, to which the nsIURI calls are forwarded through Inner,
 * and lets ResetURI swap that URL under mLock.
 */
#include "archive/ArchiveURI.h"

#include "archive/ArchiveMembers.h"
#include "nsURIUtils.h"

namespace vemto::archive {

NS_IMPL_ISUPPORTS(ArchiveURI, nsIArchiveURI, nsIURI)

nsCOMPtr<nsIURI> ArchiveURI::Inner() {
  std::lock_guard lock(mLock);
  return mInner;
}

NS_IMETHODIMP ArchiveURI::ResetURI(nsIURI* aURI) {
  if (!aURI) return NS_ERROR_NULL_POINTER;
  // A copy, so that later changes to the caller's URI do not move this one.
  nsCOMPtr<nsIURI> copy;
  if (nsresult rv = aURI->Clone(getter_AddRefs(copy)); NS_FAILED(rv)) return rv;
  // Locked only once the copy exists, so a failed clone leaves the old URL in place.
  std::lock_guard lock(mLock);
  mInner = copy;
  return NS_OK;
}

nsresult NewArchiveURI(const nsACString& aSpec, nsIURI* aBase, nsIURI** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  if (!IsAcceptableSpec(std::string(aSpec.BeginReading(), aSpec.Length())))
    return NS_ERROR_MALFORMED_URI;
  nsCOMPtr<nsIURI> inner;
  if (nsresult rv = NS_NewStandardURL(getter_AddRefs(inner), aSpec, aBase); NS_FAILED(rv))
    return rv;
  nsAutoCString host;
  // Handed-out package keys are host names, so a URL without a host could name no package.
  if (NS_FAILED(inner->GetHost(host)) || host.IsEmpty()) return NS_ERROR_MALFORMED_URI;
  RefPtr<ArchiveURI> uri = new ArchiveURI(inner);
  uri.forget(aResult);
  return NS_OK;
}

}  // namespace vemto::archive
