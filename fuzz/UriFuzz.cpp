// Outside text as a URI: parsing and resolving must never crash or hang.
#include "FuzzEnvironment.h"
#include "nsCOMPtr.h"
#include "nsIURI.h"
#include "nsString.h"
#include "nsURIUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureComponentModel();
  nsDependentCSubstring text(reinterpret_cast<const char*>(data), size);
  nsCOMPtr<nsIURI> uri;
  if (NS_FAILED(NS_NewURI(getter_AddRefs(uri), text)) || !uri) return 0;
  nsAutoCString spec, resolved;
  uri->GetSpec(spec);
  uri->Resolve(text, resolved);
  nsCOMPtr<nsIURI> relative;
  NS_NewURI(getter_AddRefs(relative), text, nullptr, uri);
  return 0;
}
