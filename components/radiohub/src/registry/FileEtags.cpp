// The etags of the files the hub manages on a device, picked out of the
// directory listing the device sends: a JSON array of
// {"filename":...,"etag":...} objects.
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "nsIPropertyBag2.h"
#include "nsIVariant.h"
#include "vemto/JsonUtils.h"

// Walks the listing object by object, parses each one on its own and copies the etag of a file it
// knows into the matching output. The listing is taken by value because the loop cuts it down as
// it goes. Outputs are never cleared: a file not listed keeps the caller's value, a file listed
// twice gets the later etag, and a failure midway leaves the etags already found in place.
nsresult nsRadioHub::GetFileEtagsFromString(nsCString aListing, nsACString& aConfigEtag,
                                            nsACString& aPictureEtag, nsACString& aFirmwareEtag) {
  HUB_TRACE_BEGIN();
  if (aListing.IsEmpty()) {
    LOG4_ERROR(mLogger, "No string to parse");
    return NS_ERROR_FAILURE;
  }
  if (aListing.Length() == 2) {
    LOG4_ERROR(mLogger, "Nothing in tab");
    return NS_ERROR_FAILURE;
  }
  // Each pass takes the first element off the front, so the loop ends.
  while (true) {
    const int32_t open = aListing.FindChar('{');
    if (open < 0) break;
    // The object ends at the first closing brace, so elements must be flat, with no such brace
    // inside a value.
    const int32_t close = aListing.FindChar('}', open);
    if (close < 0) break;
    nsCOMPtr<nsIVariant> variant;
    nsresult rv = JsonUtils::parseFromString(Substring(aListing, open, close - open + 1),
                                             getter_AddRefs(variant));
    NS_ENSURE_SUCCESS(rv, rv);
    if (!variant) {
      LOG4_ERROR(mLogger, "Error in configuration file content");
      return NS_ERROR_FAILURE;
    }
    nsCOMPtr<nsISupports> object;
    rv = variant->GetAsISupports(getter_AddRefs(object));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIPropertyBag2> bag = do_QueryInterface(object);
    NS_ENSURE_TRUE(bag, NS_ERROR_UNEXPECTED);
    nsAutoCString name;
    rv = bag->GetPropertyAsAUTF8String(u"filename"_ns, name);
    NS_ENSURE_SUCCESS(rv, rv);
    // Null stands for a name that does not match, so the etag of other files is not read and may
    // be absent.
    for (nsACString* etag :
         {name.LowerCaseEqualsLiteral("appli.cfg") ? &aConfigEtag : nullptr,
          name.Equals(mPictureFileName, nsCaseInsensitiveCStringComparator()) ? &aPictureEtag
                                                                              : nullptr,
          name.LowerCaseEqualsLiteral("pf.rpk") ? &aFirmwareEtag : nullptr}) {
      if (!etag) continue;
      rv = bag->GetPropertyAsAUTF8String(u"etag"_ns, *etag);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    // With [{"a":1},{"b":2}] the brace closes at 7 and the comma is at 8, so nine characters go
    // and {"b":2}] is left.
    const int32_t comma = aListing.FindChar(',', close);
    if (comma < 0) break;
    aListing.Cut(0, comma + 1);
  }
  LOG4_DEBUG(mLogger, "Found etags from string aConfigEtag : %s, aPictureEtag %s, aFirmwareEtag %s",
             PromiseFlatCString(aConfigEtag).get(), PromiseFlatCString(aPictureEtag).get(),
             PromiseFlatCString(aFirmwareEtag).get());
  HUB_TRACE_END();
  return NS_OK;
}
