// An nsISimpleEnumerator over a fixed list of objects.
#ifndef VEMTO_NSARRAYENUMERATOR_H
#define VEMTO_NSARRAYENUMERATOR_H

#include <vector>

#include "nsCOMPtr.h"
#include "nsISimpleEnumerator.h"

already_AddRefed<nsISimpleEnumerator> NS_NewArrayEnumerator(
    std::vector<nsCOMPtr<nsISupports>> items);

#endif
