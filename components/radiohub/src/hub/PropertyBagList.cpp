/*
 * Builds the arrays of property bags that the hub's listing calls return. A caller makes a bag,
 * fills it and appends it, and after the last one hands out the array, which takes over the list's
 * references.
 */
#include "hub/PropertyBagList.h"

#include "hub/HubLog.h"
#include "nsComponentManagerUtils.h"
#include "nsIWritablePropertyBag.h"
#include "nsMemory.h"

namespace vemto::radiohub {

nsresult NewPropertyBag(nsIWritablePropertyBag2** aBag) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWritablePropertyBag2> bag =
      do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(bag, NS_ERROR_FAILURE);
  bag.forget(aBag);
  return NS_OK;
}

nsresult PropertyBagList::Append(nsIWritablePropertyBag2* aBag) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPropertyBag> bag = do_QueryInterface(aBag, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(bag, NS_ERROR_NO_INTERFACE);
  mBags.push_back(std::move(bag));
  return NS_OK;
}

nsresult PropertyBagList::HandOut(uint32_t* aCount, nsIPropertyBag*** aBags) {
  auto** array = static_cast<nsIPropertyBag**>(NS_Alloc(mBags.size() * sizeof(nsIPropertyBag*)));
  if (!array) return NS_ERROR_OUT_OF_MEMORY;
  // forget moves each reference into the array without changing its count, so the clear below
  // releases nothing.
  for (size_t i = 0; i < mBags.size(); ++i) mBags[i].forget(&array[i]);
  *aCount = uint32_t(mBags.size());
  *aBags = array;
  mBags.clear();
  return NS_OK;
}

}  // namespace vemto::radiohub
