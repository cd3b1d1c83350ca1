// Uploads as multipart forms ("multipart/form-data"): the first part that
// carries a file name is stored as the file at the request path, through a
// storage transaction, like PUT. A field "overwrite" whose value begins
// with "F" forbids replacing an existing file. Below an authentication
// domain, ".services/nsINetworkClientCerts.add" hands the file part's bytes
// to the platform's client certificates instead.
#ifndef HTTPENGINE_POST_NSHTTPDPOSTMULTIPARTPROVIDER_H
#define HTTPENGINE_POST_NSHTTPDPOSTMULTIPARTPROVIDER_H

#include <cstdint>

#include "nsIHttpdMethodProvider.h"
#include "nsString.h"
#include "webdav/StorageChangeServices.h"

class nsHttpdMultipartStream;
class nsHttpdHeaderParser;

class nsHttpdPostMultipartProvider final : public nsIHttpdMethodProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDMETHODPROVIDER

  static constexpr char kMaxCertSizePref[] = "vemto.webserver.httpd.multipart.max-cert-size";
  static constexpr uint32_t kDefaultMaxCertSize = 64 * 1024;

  nsresult Init() { return mServices.Init(); }

 private:
  ~nsHttpdPostMultipartProvider() = default;

  // Where the upload goes: a file of the storage, or the certificates.
  struct Upload;

  // The checks before any part is read; 0 when the upload may go on.
  nsresult CheckFileTarget(nsIHttpdMethodProviderData* aData, Upload& aUpload, uint16_t& aStatus);
  // Reads the parts up to the file part and handles it; the status to
  // answer with.
  nsresult ReadParts(nsIHttpdMethodProviderData* aData, Upload& aUpload,
                     nsHttpdMultipartStream& aParts, uint16_t& aStatus);
  nsresult StoreFile(nsIHttpdMethodProviderData* aData, Upload& aUpload,
                     nsHttpdMultipartStream& aParts, uint16_t& aStatus);
  nsresult AddCertificate(nsHttpdMultipartStream& aParts, uint16_t& aStatus);

  vemto::httpengine::StorageChangeServices mServices;
};

#endif
