// The platform's mutable array ("@vemto/array;1", also "@mozilla.org/array;1").
// Elements are held strongly, or weakly when appended with weak = true (the
// element must support weak references); a weak element whose object has
// gone reads as null. Every method is safe on any thread.
#ifndef VEMTO_NSARRAY_H
#define VEMTO_NSARRAY_H

#include <mutex>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIMutableArray.h"
#include "nsIWeakReference.h"

class nsArray final : public nsIMutableArray {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIARRAY
  NS_DECL_NSIMUTABLEARRAY

  nsArray() = default;

 private:
  struct Element {
    nsCOMPtr<nsISupports> strong;
    nsCOMPtr<nsIWeakReference> weak;
    // The object (identity pointer), or nullptr for null and vanished elements.
    nsCOMPtr<nsISupports> Get() const;
  };

  ~nsArray() = default;
  static nsresult MakeElement(nsISupports* aObject, bool aWeak, Element& aElement);

  std::mutex mLock;
  std::vector<Element> mElements;
};

#endif
