// The GET and HEAD provider: files of the storage tree with their language
// variants, precompressed siblings, conditional headers and single byte
// ranges, and directory requests (index files, the root's redirection, the
// XML listing). A POST without a provider of its media type is answered
// here too.
#ifndef HTTPENGINE_FILES_NSHTTPDGETPROVIDER_H
#define HTTPENGINE_FILES_NSHTTPDGETPROVIDER_H

#include "nsCOMPtr.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIMIMEService.h"
#include "nsIPrefBranch.h"
#include "nsIWebserverIOEntry.h"
#include "nsIWebserverIOManager.h"
#include "nsString.h"

class nsHttpdGetProvider final : public nsIHttpdMethodProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDMETHODPROVIDER

  // Binds the services and reads the device's names; the fields are only
  // read afterwards, by many requests at once.
  nsresult Init();

 private:
  ~nsHttpdGetProvider() = default;

  // A path that does not end in "/".
  nsresult DealFile(nsIHttpdMethodProviderData* data, const nsAString& path);
  // The entry of `path` (when `tryPlain`) or of its language variants, the
  // last of them ".en"; `path` becomes the path found. NS_ERROR_FAILURE when
  // none exists.
  nsresult FindFile(nsIHttpdMethodProviderData* data, nsAString& path, bool tryPlain,
                    nsIWebserverIOEntry** entry);
  // Headers, range and body of a file; `cpath` is the escaped path the
  // client asked for, which names the content type and the download.
  nsresult DealFile(nsIHttpdMethodProviderData* data, const nsACString& cpath, bool fromVariant,
                    nsIWebserverIOEntry* entry);
  nsresult DealFileHeaders(nsIHttpdMethodProviderData* data, const nsACString& cpath,
                           nsIWebserverIOEntry* entry, bool& sendBody);
  nsresult DealContentType(nsIHttpdMethodProviderData* data, const nsACString& cpath);
  nsresult DealContentDisposition(nsIHttpdMethodProviderData* data, const nsACString& cpath,
                                  nsIWebserverIOEntry* entry);
  // A path ending in "/".
  nsresult DealDirectory(nsIHttpdMethodProviderData* data, const nsAString& path);
  nsresult DealListing(nsIHttpdMethodProviderData* data, const nsAString& path);
  // `?export`: the directory's tar archive, gzip-compressed as it is sent;
  // without `sendBody` (HEAD) its head alone, and no archive is made.
  nsresult DealExport(nsIHttpdMethodProviderData* data, nsIWebserverIOEntry* directory,
                      const nsAString& path, bool sendBody);

  nsresult GetEntry(nsIHttpdMethodProviderData* data, const nsAString& path,
                    nsIWebserverIOEntry** entry);
  nsCString ContentTypeOf(const nsACString& extension);
  nsCString Preference(const char* name);

  nsCOMPtr<nsIWebserverIOManager> mIOManager;
  nsCOMPtr<nsIMIMEService> mMIMEService;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCString mPlatformName;
  nsCString mHostName;
};

#endif
