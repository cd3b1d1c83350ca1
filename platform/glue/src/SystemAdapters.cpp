/*
 * Turns the nsIArray lists returned by the system manager and by an adapter into vectors of typed,
 * owning pointers. Both public functions clear the caller's vector first and fill it through
 * ElementsOf, so a failure leaves it empty.
 */
#include "vemto/SystemAdapters.h"

#include "nsIArray.h"

namespace vemto {

namespace {

// Every element of aArray, queried to T.
template <class T>
nsresult ElementsOf(nsIArray* aArray, std::vector<nsCOMPtr<T>>& aElements) {
  aElements.clear();
  // A getter that succeeded but gave no array is an error, unlike an array of length zero, which
  // yields NS_OK.
  if (!aArray) return NS_ERROR_UNEXPECTED;
  uint32_t length = 0;
  nsresult rv = aArray->GetLength(&length);
  if (NS_FAILED(rv)) return rv;
  // Filled aside and moved over at the end: if the third query fails, the caller gets nothing
  // rather than two elements.
  std::vector<nsCOMPtr<T>> elements;
  elements.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    nsCOMPtr<T> element;
    rv = aArray->QueryElementAt(i, NS_GET_IID(T), getter_AddRefs(element));
    if (NS_FAILED(rv)) return rv;
    elements.push_back(std::move(element));
  }
  aElements = std::move(elements);
  return NS_OK;
}

}  // namespace

nsresult GetIPAdapters(nsISystemManager* aSystem,
                       std::vector<nsCOMPtr<nsISystemAdapterIP>>& aAdapters) {
  aAdapters.clear();
  if (!aSystem) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIArray> adapters;
  nsresult rv = aSystem->GetAdaptersByIId(NS_GET_IID(nsISystemAdapterIP), getter_AddRefs(adapters));
  if (NS_FAILED(rv)) return rv;
  return ElementsOf(adapters.get(), aAdapters);
}

nsresult GetAdapterAddresses(nsISystemAdapterIP* aAdapter,
                             std::vector<nsCOMPtr<nsISystemAdapterAddress>>& aAddresses) {
  aAddresses.clear();
  if (!aAdapter) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIArray> addresses;
  nsresult rv = aAdapter->GetAddresses(getter_AddRefs(addresses));
  if (NS_FAILED(rv)) return rv;
  return ElementsOf(addresses.get(), aAddresses);
}

}  // namespace vemto
