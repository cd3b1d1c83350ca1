#include "udp/nsWebserverUDPProviderData.h"

#include "nsIOutputStream.h"
#include "nsIWebserver.h"

NS_IMPL_ISUPPORTS(nsWebserverUDPProviderData, nsIWebserverUDPProviderData)

// Providers read the data members; the getters only keep the table's shape
// and leave their out-parameters alone.
NS_IMETHODIMP nsWebserverUDPProviderData::GetServer(nsIWebserver**) { return NS_OK; }

NS_IMETHODIMP nsWebserverUDPProviderData::GetCategoryEntry(nsACString&) { return NS_OK; }

NS_IMETHODIMP nsWebserverUDPProviderData::GetOutputStream(nsIOutputStream**) { return NS_OK; }
