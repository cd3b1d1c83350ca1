// PROPFIND and PROPPATCH over the storage tree. PROPFIND walks the target
// and, by its Depth, its descendants (Depth infinity only up to a number of
// entries), loads each wanted property and answers a multistatus; PROPPATCH
// changes the target alone, all of its instructions or none, and only
// getlastmodified can be set.
#ifndef HTTPENGINE_WEBDAV_NSHTTPDPROPERTIESPROVIDER_H
#define HTTPENGINE_WEBDAV_NSHTTPDPROPERTIESPROVIDER_H

#include <cstdint>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIHttpdLockProvider.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIMIMEService.h"
#include "nsIPrefBranch.h"
#include "nsIWebserverIOManager.h"
#include "nsIWebserverSecurity.h"
#include "webdav/Multistatus.h"
#include "webdav/PropertyTable.h"

inline constexpr char kPropfindMaxEntriesPref[] = "vemto.webserver.httpd.propfind.max-entries";

class nsHttpdPropertiesProvider final : public nsIHttpdMethodProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDMETHODPROVIDER

  // Binds the services; they are only read afterwards, by many requests at
  // once. The storage security service may be missing.
  nsresult Init();

 private:
  ~nsHttpdPropertiesProvider() = default;

  struct Request;

  // The entry of the request path, after the redirection rules and, with
  // `conditions`, the conditional ones (a PROPPATCH judges them under its
  // hold instead); null with NS_OK when the answer is already set.
  nsresult Target(nsIHttpdMethodProviderData* data, bool conditions, nsAString& path,
                  nsACString& href, nsIWebserverIOEntry** entry, bool& isDirectory);
  nsresult DealPropfind(Request& request);
  nsresult DealProppatch(Request& request);
  // The entry's answer with its wanted properties loaded.
  nsresult MakeEntry(const Request& request, nsIWebserverIOEntry* entry, const nsAString& path,
                     const nsACString& href, vemto::httpengine::EntryAnswer& answer);
  // The target and its descendants, depth first, siblings in storage
  // order, each written into the document as it is read. `tooMany` when a
  // bounded walk passed the preference's bound.
  nsresult Walk(Request& request, vemto::httpengine::EntryAnswer& target,
                vemto::httpengine::MultistatusDocument& document, bool& tooMany);
  vemto::httpengine::MultistatusWriter Writer(const Request& request);
  // 207 with the document as its body.
  nsresult Send(nsIHttpdMethodProviderData* data, vemto::httpengine::MultistatusDocument& document);
  nsresult RefuseInfiniteDepth(nsIHttpdMethodProviderData* data);
  uint32_t MaxEntries();

  nsCOMPtr<nsIWebserverIOManager> mIOManager;
  nsCOMPtr<nsIMIMEService> mMIMEService;
  nsCOMPtr<nsIHttpdLockProvider> mLocks;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  // Null on a device without a storage security service.
  nsCOMPtr<nsIWebserverSecurity> mSecurity;
};

#endif
