// The lists of property bags the hub hands out, one bag per slot or
// position: each bag is made from the platform's hash property bag, and the
// array with one reference per bag belongs to the caller once handed out.
// Until then a list under construction holds its bags, so a failure part-way
// releases them and hands out nothing.
#ifndef RADIOHUB_HUB_PROPERTYBAGLIST_H
#define RADIOHUB_HUB_PROPERTYBAGLIST_H

#include <vector>

#include "nsCOMPtr.h"
#include "nsIPropertyBag.h"
#include "nsIWritablePropertyBag2.h"

namespace vemto::radiohub {

nsresult NewPropertyBag(nsIWritablePropertyBag2** aBag);

class PropertyBagList {
 public:
  // Keeps the bag, as nsIPropertyBag, at the end of the list.
  nsresult Append(nsIWritablePropertyBag2* aBag);
  // Writes the count and an NS_Alloc'ed array holding the list's references;
  // the list is empty afterwards. The out-parameters are written only when
  // the array could be made.
  nsresult HandOut(uint32_t* aCount, nsIPropertyBag*** aBags);

 private:
  std::vector<nsCOMPtr<nsIPropertyBag>> mBags;
};

}  // namespace vemto::radiohub

#endif
