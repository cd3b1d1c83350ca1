// Outside text as a URI: parsing and resolving must never crash or hang,
// and a parsed URI's spec must parse again to the same spec.
#include "FuzzEnvironment.h"
#include "nsCOMPtr.h"
#include "nsIURI.h"
#include "nsString.h"
#include "nsURIUtils.h"

namespace {

// The spec of `uri`, parsed again, gives the same spec.
void CheckRoundTrip(nsIURI* uri) {
  nsAutoCString spec;
  FuzzCheck(NS_SUCCEEDED(uri->GetSpec(spec)), "GetSpec of a parsed URI");
  nsCOMPtr<nsIURI> again;
  FuzzCheck(NS_SUCCEEDED(NS_NewURI(getter_AddRefs(again), spec)) && again,
            "a URI's own spec parses");
  nsAutoCString respec;
  FuzzCheck(NS_SUCCEEDED(again->GetSpec(respec)), "GetSpec of the reparsed URI");
  FuzzCheck(respec.Equals(spec), "reparsing a URI's spec gives the same spec");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureComponentModel();
  nsDependentCSubstring text(reinterpret_cast<const char*>(data), size);
  nsCOMPtr<nsIURI> uri;
  if (NS_FAILED(NS_NewURI(getter_AddRefs(uri), text)) || !uri) return 0;
  CheckRoundTrip(uri);
  nsAutoCString resolved;
  uri->Resolve(text, resolved);
  nsCOMPtr<nsIURI> relative;
  if (NS_SUCCEEDED(NS_NewURI(getter_AddRefs(relative), text, nullptr, uri)) && relative)
    CheckRoundTrip(relative);
  return 0;
}
