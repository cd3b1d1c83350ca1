/*
 * Takes a multipart form and stores its first file part at the request path, or adds it as a
 * client certificate. DealMethod settles the kind of upload from the path, checks a file target
 * while holding the path, checks the boundary and then reads the body as one forward stream.
 * ReadParts walks the parts and hands the file part to StoreFile or AddCertificate, which act only
 * once the whole form has been read. An Upload carries the state between these steps; an aStatus
 * set with NS_OK is the answer to send, while errors are returned to the caller.
 */
#include "post/nsHttpdPostMultipartProvider.h"

#include <optional>
#include <string>

#include "Log4Sequence.h"
#include "files/HeaderText.h"
#include "mozilla/RefPtr.h"
#include "nsIHttpdHeader.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsINetworkClientCerts.h"
#include "nsIWebserverIOEntry.h"
#include "nsIWebserverIOTransaction.h"
#include "nsServiceManagerUtils.h"
#include "parser/HeadResults.h"
#include "parser/nsHttpdHeaderParser.h"
#include "post/MultipartReader.h"
#include "vemto/HeaderParameters.h"
#include "webdav/ChangeHold.h"
#include "webdav/StorageStaging.h"

using vemto::httpengine::EntryUse;
using vemto::httpengine::View;
using vemto::net::FindParameter;
using vemto::net::ParseHeaderParameters;

namespace {

constexpr nsCID kClientCertsCID = NS_NETWORKCLIENTCERTS_CID;

// What follows the authentication domain on a certificate upload.
constexpr char kServicesPrefix[] = "/.services/";
constexpr char kClientCertsAdd[] = "nsINetworkClientCerts.add";

}  // namespace

// State of one request. DealMethod sets path and certificate and begins staging; CheckFileTarget
// fills target and exists. For a certificate the last three members stay unused.
struct nsHttpdPostMultipartProvider::Upload {
  nsString path;
  bool certificate = false;
  // File uploads only.
  nsCOMPtr<nsIWebserverIOEntry> target;
  bool exists = false;
  vemto::httpengine::StorageStaging staging;
};

NS_IMPL_ISUPPORTS(nsHttpdPostMultipartProvider, nsIHttpdMethodProvider)

NS_IMETHODIMP nsHttpdPostMultipartProvider::DealMethod(nsIHttpdMethodProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  NS_ENSURE_TRUE(aData->mHeader && aData->mResponse, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(mServices.Transactions(), NS_ERROR_NOT_INITIALIZED);
  nsIHttpdResponse* response = aData->mResponse;
  Upload upload;
  nsresult rv = aData->mHeader->GetPath(upload.path);
  NS_ENSURE_SUCCESS(rv, rv);
  // A path ending in a slash names a collection, and there is no file name to store under, since
  // the one in the form is not used.
  if (upload.path.IsEmpty() || upload.path.Last() == '/') return response->SetStatus(400);

  const NS_ConvertUTF8toUTF16 domain(aData->mAuthDomain);
  // With the domain "/site", the path "/site/.services/nsINetworkClientCerts.add" leaves
  // "/.services/nsINetworkClientCerts.add" as rest. Other names below the prefix get 404 and are
  // never stored as files.
  if (StringBeginsWith(upload.path, domain)) {
    const nsDependentSubstring rest(upload.path, domain.Length());
    if (StringBeginsWith(rest, NS_ConvertASCIItoUTF16(kServicesPrefix))) {
      // Comes before the name is compared, so a request without a user gets 403 for known and
      // unknown names alike.
      if (!aData->mUserContext) return response->SetStatus(403);
      if (!Substring(rest, strlen(kServicesPrefix)).EqualsASCII(kClientCertsAdd)) {
        return response->SetStatus(404);
      }
      upload.certificate = true;
    }
  }

  uint16_t status = 0;
  // The file stays as this request finds it until it is answered.
  std::optional<vemto::httpengine::ChangeHold> hold;
  if (!upload.certificate) {
    // Taken before CheckFileTarget, so that what it learns about the target (whether it exists,
    // whether the conditions hold) is still true when the content is committed.
    hold.emplace(
        std::initializer_list<vemto::httpengine::HeldPath>{mServices.Held(aData, upload.path)});
    rv = CheckFileTarget(aData, upload, status);
    NS_ENSURE_SUCCESS(rv, rv);
    // 0 means that the checks found no objection; any other value is the answer, and the body is
    // not read.
    if (status) return response->SetStatus(status);
  }

  nsAutoCString contentType;
  rv = aData->mHeader->GetHeader("content-type"_ns, contentType);
  NS_ENSURE_SUCCESS(rv, rv);
  const auto type = ParseHeaderParameters(View(contentType));
  const std::string* boundary = type ? FindParameter(*type, "boundary") : nullptr;
  // A missing or unreadable content type ends up here as well, because type is then empty and
  // boundary null.
  if (!boundary || boundary->empty() || boundary->size() > nsHttpdMultipartStream::kMaxBoundary ||
      !aData->mBody) {
    return response->SetStatus(400);
  }

  // Begun only after the path and header checks, so a refused request opens no transaction.
  // Certificates do not touch the storage and go without one.
  if (!upload.certificate) {
    rv = upload.staging.Begin(aData, mServices.Transactions());
    NS_ENSURE_SUCCESS(rv, rv);
  }

  RefPtr<nsHttpdMultipartStream> parts = new nsHttpdMultipartStream(aData->mBody, *boundary);
  // A body without the first delimiter is no multipart form.
  if (NS_FAILED(parts->Next())) return response->SetStatus(400);
  // ReadParts starts from 400 and changes it as it learns more, so status is set whenever it
  // returns NS_OK.
  rv = ReadParts(aData, upload, *parts, status);
  NS_ENSURE_SUCCESS(rv, rv);
  return response->SetStatus(status);
}

nsresult nsHttpdPostMultipartProvider::CheckFileTarget(nsIHttpdMethodProviderData* aData,
                                                       Upload& aUpload, uint16_t& aStatus) {
  const int32_t slash = aUpload.path.RFindChar('/');
  NS_ENSURE_TRUE(slash >= 0, NS_ERROR_UNEXPECTED);
  // The slash is kept: "/a/b.txt" gives "/a/", and "/b.txt" gives "/".
  const nsDependentSubstring parentPath(aUpload.path, 0, uint32_t(slash) + 1);
  // A file is stored in an existing collection only: a missing parent, or
  // a file standing where the collection should be, is a conflict.
  bool parentIsCollection = false;
  nsresult rv = mServices.IsCollection(aData, parentPath, parentIsCollection);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!parentIsCollection) {
    aStatus = 409;
    return NS_OK;
  }
  // Sets aStatus when it refuses the target, so both the return value and the status must be
  // checked before the target is used.
  rv = mServices.GetWriteTarget(aData, aUpload.path, getter_AddRefs(aUpload.target), aStatus);
  if (NS_FAILED(rv) || aStatus) return rv;
  rv = aUpload.target->GetExists(&aUpload.exists);
  NS_ENSURE_SUCCESS(rv, rv);
  bool directory = false;
  if (aUpload.exists && NS_SUCCEEDED(aUpload.target->GetIsDirectory(&directory)) && directory) {
    // A file cannot replace a collection.
    aStatus = 409;
    return NS_OK;
  }
  // Needs the final value of exists, as it is told whether this write creates or replaces; hence
  // the query above.
  rv = mServices.PermitFileWrite(aData, aUpload.path, aUpload.exists, aStatus);
  if (NS_FAILED(rv) || aStatus) return rv;
  // The request's conditions are judged last, so a conflict or a refused write is answered before
  // a failed condition (412).
  bool goOn = true;
  rv = mServices.JudgeConditions(aData, goOn);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!goOn) aStatus = 412;
  return NS_OK;
}

nsresult nsHttpdPostMultipartProvider::ReadParts(nsIHttpdMethodProviderData* aData, Upload& aUpload,
                                                 nsHttpdMultipartStream& aParts,
                                                 uint16_t& aStatus) {
  RefPtr<nsHttpdHeaderParser> headers = new nsHttpdHeaderParser();
  // The answer for every early return below that sets no other status: bad headers, a broken body
  // or a form without a file.
  aStatus = 400;
  while (!aParts.Finished()) {
    headers->Reset();
    // The headers are read from the part's own stream, which leaves it at the first byte of the
    // part's content for the reads that follow.
    if (NS_FAILED(headers->Parse(&aParts, true))) return NS_OK;
    const nsCString* disposition = headers->FindHeader("content-disposition"_ns);
    const auto fields = disposition ? ParseHeaderParameters(View(*disposition)) : std::nullopt;
    // A disposition that cannot be parsed refuses the form, while a part with none is just
    // skipped.
    if (disposition && !fields) return NS_OK;
    const std::string* name = fields ? FindParameter(*fields, "name") : nullptr;
    const std::string* fileName = fields ? FindParameter(*fields, "filename") : nullptr;

    // Counts only when it comes before the file part, because the loop ends there. "false" gives
    // 412 and "true" goes on; an empty value has no first byte and gives 400. For a new file or a
    // certificate there is nothing to replace, so the field is skipped.
    if (name && *name == "overwrite" && !aUpload.certificate && aUpload.exists) {
      char first = 0;
      uint32_t read = 0;
      if (NS_FAILED(aParts.Read(&first, 1, &read)) || read != 1) return NS_OK;
      if (first == 'F' || first == 'f') {
        aStatus = 412;
        return NS_OK;
      }
    }
    // A file field with an empty name is passed over like a plain field.
    if (name && fileName && !fileName->empty()) {
      // The file name only marks the file part: the file is stored at the
      // request path whatever the client calls it.
      return aUpload.certificate ? AddCertificate(aParts, aStatus)
                                 : StoreFile(aData, aUpload, aParts, aStatus);
    }
    // Moves past what is left of this part, read or not, to the next delimiter.
    if (NS_FAILED(aParts.Next())) return NS_OK;
  }
  // A form without a file part.
  return NS_OK;
}

nsresult nsHttpdPostMultipartProvider::StoreFile(nsIHttpdMethodProviderData*, Upload& aUpload,
                                                 nsHttpdMultipartStream& aParts,
                                                 uint16_t& aStatus) {
  // Set inside the callback, so that the code after StageContent can tell a malformed form from a
  // storage error.
  bool formBroken = false;
  nsresult rv = aUpload.staging.StageContent([&](nsIWebserverIOTransaction* aTransaction) {
    uint64_t written = 0;
    nsresult rv =
        aTransaction->Put(aUpload.path, aUpload.target, &aParts, true, 0, UINT64_MAX, &written);
    if (NS_FAILED(rv)) return rv;
    // Staged only once the form is whole: it may still end early.
    if (NS_FAILED(aParts.Finish())) formBroken = true;
    // Returning an error is what keeps the content from counting as staged, although Put itself
    // succeeded.
    return formBroken ? NS_ERROR_HTTPD_BAD_REQUEST : NS_OK;
  });
  // Put also fails when the body breaks off in the file part, which Truncated tells. That is the
  // client's error, whereas a failure with an intact body is returned as ours.
  if (formBroken || (NS_FAILED(rv) && aParts.Truncated())) {
    // The body ended inside the form, or went on after it: nothing is
    // committed.
    aStatus = 400;
    return NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aUpload.staging.Commit();
  NS_ENSURE_SUCCESS(rv, rv);
  aStatus = 200;
  return NS_OK;
}

nsresult nsHttpdPostMultipartProvider::AddCertificate(nsHttpdMultipartStream& aParts,
                                                      uint16_t& aStatus) {
  int32_t cap = int32_t(kDefaultMaxCertSize);
  nsIPrefBranch* prefs = mServices.Prefs();
  // A missing preference or a negative value falls back to 65536 bytes. Zero is kept and refuses
  // any part that has content.
  if (!prefs || NS_FAILED(prefs->GetIntPref(kMaxCertSizePref, &cap)) || cap < 0) {
    cap = int32_t(kDefaultMaxCertSize);
  }
  // One byte past the cap tells an oversized certificate from one that
  // fills it.
  std::string bytes;
  char buffer[4096];
  for (;;) {
    uint32_t read = 0;
    nsresult rv = aParts.Read(buffer, sizeof buffer, &read);
    if (NS_FAILED(rv)) {
      // A body that broke off is answered 400; other read errors are returned.
      if (!aParts.Truncated()) return rv;
      aStatus = 400;
      return NS_OK;
    }
    if (!read) break;
    bytes.append(buffer, read);
    // Checked after each read, so memory stays within the cap plus one buffer however long the
    // part is. With the default cap, 16 full buffers of 4096 bytes just fit and one more byte
    // gives 413.
    if (bytes.size() > size_t(cap)) {
      aStatus = 413;
      return NS_OK;
    }
  }
  // Added only from a whole form.
  if (NS_FAILED(aParts.Finish())) {
    aStatus = 400;
    return NS_OK;
  }
  nsresult rv = NS_OK;
  nsCOMPtr<nsINetworkClientCerts> certs = do_GetService(kClientCertsCID, &rv);
  if (NS_FAILED(rv) || !certs) {
    aStatus = 500;
    return NS_OK;
  }
  rv = certs->Add(uint32_t(bytes.size()), reinterpret_cast<uint8_t*>(bytes.data()));
  // A refusal by the certificate service is put down to the uploaded bytes (400), unlike a missing
  // service, which is 500.
  aStatus = NS_SUCCEEDED(rv) ? 200 : 400;
  return NS_OK;
}
