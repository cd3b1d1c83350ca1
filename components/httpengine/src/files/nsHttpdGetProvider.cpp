// File delivery: the provider's start-up, the lookup of a path with its
// language variants, and the headers, range and body of one file.
#include "files/nsHttpdGetProvider.h"

#include "Log4Sequence.h"

#include <array>
#include <string_view>

#include "files/AcceptEncoding.h"
#include "files/ByteRange.h"
#include "files/ConditionalHeaders.h"
#include "files/ContentDisposition.h"
#include "files/HeaderText.h"
#include "files/HttpDate.h"
#include "files/LanguageTags.h"
#include "files/RedirectLocation.h"
#include "nsEscape.h"
#include "nsIDeviceInformation.h"
#include "nsIPrefService.h"
#include "nsReadableUtils.h"
#include "nsServiceManagerUtils.h"
#include "prprf.h"
#include "prtime.h"
#include "vemto/Clock.h"

NS_IMPL_ISUPPORTS(nsHttpdGetProvider, nsIHttpdMethodProvider)

namespace {

// The precompressed siblings, in the order they are tried.
struct Sibling {
  // Serves twice: it is looked for in Accept-Encoding and sent back as the Content-Encoding.
  const char* token;
  const char* suffix;
};
// This order decides, not the client's: when "br" and "gzip" are both accepted and both siblings
// exist, "br" is sent.
constexpr std::array<Sibling, 3> kSiblings = {{
    {"br", ".static-br"},
    {"deflate", ".static-deflate"},
    {"gzip", ".static-gzip"},
}};

// A failed lookup gives an empty string, so callers test for emptiness alone and treat the header
// as not sent.
nsCString RequestHeader(nsIHttpdMethodProviderData* data, const char* name) {
  nsCString value;
  if (NS_FAILED(data->mHeader->GetHeader(nsDependentCString(name), value))) value.Truncate();
  return value;
}

// The time of the entry, cut to whole seconds, in microseconds.
bool LastModifiedSeconds(nsIWebserverIOEntry* entry, int64_t& microseconds) {
  int64_t milliseconds = 0;
  if (NS_FAILED(entry->GetLastModifiedTime(&milliseconds))) return false;
  // An HTTP date has no fraction of a second, so a time that kept one would not equal the date a
  // client sends back. 1999 ms becomes 1 s, then 1000000 microseconds.
  microseconds = (milliseconds / 1000) * PR_USEC_PER_SEC;
  return true;
}

}  // namespace

// Must succeed before a request is dealt with, since the other methods use these services without
// a null check. The first failure ends it and leaves the later members unset.
nsresult nsHttpdGetProvider::Init() {
  static const nsCID kIOManagerCID = NS_WEBSERVERIOMANAGER_CID;
  static const nsCID kMIMEServiceCID = NS_VEMTOMIMESERVICE_CID;
  static const nsCID kDeviceInformationCID = NS_DEVICEINFORMATION_CID;
  nsresult rv = NS_OK;
  mIOManager = do_GetService(kIOManagerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mMIMEService = do_GetService(kMIMEServiceCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIPrefService> prefService = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = prefService->GetBranch(nullptr, getter_AddRefs(mPrefs));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIDeviceInformation> device = do_GetService(kDeviceInformationCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = device->GetPlatformName(mPlatformName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = device->GetHostName(mHostName);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The final "/" alone chooses between directory and file here. Answers such as 404 or 301 are set
// on the response and return NS_OK; an error code means that no answer could be completed.
NS_IMETHODIMP nsHttpdGetProvider::DealMethod(nsIHttpdMethodProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  nsAutoString path;
  nsresult rv = aData->mHeader->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = StringEndsWith(path, u"/"_ns) ? DealDirectory(aData, path) : DealFile(aData, path);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Plain paths and language variants both go through here, so each lookup carries the user context
// and transaction of the request.
nsresult nsHttpdGetProvider::GetEntry(nsIHttpdMethodProviderData* aData, const nsAString& aPath,
                                      nsIWebserverIOEntry** aEntry) {
  return mIOManager->GetEntry(aPath, aData->mUserContext, aData->mTransaction, 0, aEntry);
}

// Resolves the path to an entry, falling back to a language variant, then delivers a file or sends
// a directory on to its "/" form.
nsresult nsHttpdGetProvider::DealFile(nsIHttpdMethodProviderData* aData, const nsAString& aPath) {
  nsCOMPtr<nsIWebserverIOEntry> entry;
  nsresult rv = GetEntry(aData, aPath, getter_AddRefs(entry));
  NS_ENSURE_SUCCESS(rv, rv);
  bool exists = false;
  rv = entry->GetExists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  bool fromVariant = false;
  if (!exists) {
    nsAutoString variantPath(aPath);
    // The plain path was just found missing, so it is not tried again. Any failure of the search
    // becomes a 404, not only a search without a match.
    if (NS_FAILED(FindFile(aData, variantPath, false, getter_AddRefs(entry))))
      return aData->mResponse->SetStatus(404);
    fromVariant = true;
  }
  bool isDirectory = false;
  rv = entry->GetIsDirectory(&isDirectory);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString cpath;
  // This is the requested path, without a variant's suffix: when "/index.html.de" is delivered for
  // "/index.html", the content type and download name still come from "index.html".
  rv = aData->mHeader->GetCPath(cpath);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!isDirectory) return DealFile(aData, cpath, fromVariant, entry);

  // The mini-redirector leaves the "/" off collections and does not follow
  // redirects: the path is taken as the directory's.
  bool fixed = false;
  rv = aData->mHeader->FixMiniRedirPath(&fixed);
  NS_ENSURE_SUCCESS(rv, rv);
  if (fixed) {
    // Read again from the header, because aPath was taken before the fix and lacks its change.
    nsAutoString path;
    rv = aData->mHeader->GetPath(path);
    NS_ENSURE_SUCCESS(rv, rv);
    return DealDirectory(aData, path);
  }
  // The escaped path is extended, as the Location needs it: "/docs" is answered with a 301 to
  // "/docs/".
  cpath.Append('/');
  return vemto::httpengine::SetRedirect(aData, 301, cpath);
}

// On success the caller owns aEntry, and aPath holds the path that was found, suffix included.
// When no candidate exists, aPath is unchanged and NS_ERROR_FAILURE is returned.
nsresult nsHttpdGetProvider::FindFile(nsIHttpdMethodProviderData* aData, nsAString& aPath,
                                      bool aTryPlain, nsIWebserverIOEntry** aEntry) {
  nsresult rv = NS_OK;
  bool exists = false;
  if (aTryPlain) {
    nsCOMPtr<nsIWebserverIOEntry> plain;
    rv = GetEntry(aData, aPath, getter_AddRefs(plain));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = plain->GetExists(&exists);
    NS_ENSURE_SUCCESS(rv, rv);
    if (exists) {
      plain.forget(aEntry);
      return NS_OK;
    }
  }

  // Only tags of language syntax reach a path, and a session remembers only
  // such tags for its later requests.
  nsCString header = RequestHeader(aData, "accept-language");
  // The request's own header wins; the session's value fills in only when the request sends none.
  if (header.IsEmpty() && aData->mSession)
    aData->mSession->GetPropertyAsACString(u"accept-language"_ns, header);
  const std::vector<nsCString> tags = vemto::httpengine::UsableLanguageTags(header);
  // A header without a usable tag, such as "*", leaves the remembered languages as they are.
  if (aData->mSession && !tags.empty()) {
    aData->mSession->SetPropertyAsACString(u"accept-language"_ns,
                                           vemto::httpengine::JoinLanguageTags(tags));
  }
  std::vector<nsCString> candidates = vemto::httpengine::LanguageCandidates(tags);
  // The last resort, tried even when there are no tags. With "de-AT", "index.html" is looked up
  // with ".de-at", ".de", ".at" and then ".en".
  candidates.emplace_back("en");

  for (const nsCString& candidate : candidates) {
    nsAutoString path(aPath);
    path.Append(u'.');
    AppendASCIItoUTF16(candidate, path);
    // A variant the storage cannot name (the suffix makes the name too
    // long) is one that does not exist.
    nsCOMPtr<nsIWebserverIOEntry> entry;
    if (NS_FAILED(GetEntry(aData, path, getter_AddRefs(entry))) ||
        NS_FAILED(entry->GetExists(&exists)) || !exists)
      continue;
    aPath.Assign(path);
    // The same URL gives other clients another language, so a cache must not reuse this answer for
    // them.
    rv = aData->mResponse->SetHeader("Vary"_ns, "Accept-Language"_ns);
    NS_ENSURE_SUCCESS(rv, rv);
    entry.forget(aEntry);
    return NS_OK;
  }
  return NS_ERROR_FAILURE;
}

// Settles the headers and conditions first, then a range, then a precompressed sibling, and
// attaches the body last. The steps exclude each other in that order: a finished condition stops
// all the rest, and a range rules out a sibling.
nsresult nsHttpdGetProvider::DealFile(nsIHttpdMethodProviderData* aData, const nsACString& aCPath,
                                      bool aFromVariant, nsIWebserverIOEntry* aEntry) {
  bool sendBody = true;
  nsresult rv = DealFileHeaders(aData, aCPath, aEntry, sendBody);
  NS_ENSURE_SUCCESS(rv, rv);
  // A 304 or 412 is the whole answer: a range cannot change it.
  if (!sendBody) return NS_OK;

  uint64_t size = 0;
  rv = aEntry->GetSize(&size);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString rangeHeader = RequestHeader(aData, "range");
  if (!rangeHeader.IsEmpty()) {
    // A range of another version of the file would join two versions.
    nsAutoCString tag;
    // An entry without a tag is no failure here: the If-Range check gets an empty tag and whatever
    // is known of the time.
    if (NS_FAILED(aEntry->GetETag(tag))) tag.Truncate();
    vemto::httpengine::EntryTime time;
    int64_t milliseconds = 0;
    time.known = NS_SUCCEEDED(aEntry->GetLastModifiedTime(&milliseconds));
    time.changed = milliseconds * 1000;
    if (!vemto::httpengine::IfRangeMatches(RequestHeader(aData, "if-range"), tag, time,
                                           vemto::clock::NowMicroseconds()))
      rangeHeader.Truncate();
  }
  // Status 206 sends a part and 0 sends the whole file; any other status is the complete answer,
  // without a body entry.
  const vemto::httpengine::RangeOutcome range = vemto::httpengine::ResolveRange(rangeHeader, size);
  nsCOMPtr<nsIWebserverIOEntry> sent = aEntry;
  uint64_t start = 0;
  uint64_t length = size;
  if (range.status == 206) {
    // The value names Accept-Language again for a variant, so that setting Vary here does not lose
    // what FindFile put there.
    rv = aData->mResponse->SetHeader("Vary"_ns,
                                     aFromVariant ? "Accept-Language, Range"_ns : "Range"_ns);
    NS_ENSURE_SUCCESS(rv, rv);
    // The last position is inclusive, hence the minus one: the first 500 bytes of a 1000-byte file
    // read "bytes 0-499/1000".
    nsPrintfCString contentRange("bytes %llu-%llu/%llu", (unsigned long long)range.first,
                                 (unsigned long long)(range.first + range.length - 1),
                                 (unsigned long long)size);
    rv = aData->mResponse->SetHeader("Content-Range"_ns, contentRange);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aData->mResponse->SetStatus(206);
    NS_ENSURE_SUCCESS(rv, rv);
    start = range.first;
    length = range.length;
  } else if (range.status != 0) {
    if (range.status == 416) {
      // The "*" form tells the client the real size, from which it can ask for a range that
      // exists.
      rv = aData->mResponse->SetHeader("Content-Range"_ns,
                                       nsPrintfCString("bytes */%llu", (unsigned long long)size));
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return aData->mResponse->SetStatus(range.status);
  } else {
    // Only a whole file is swapped for a sibling: the positions of a range count bytes of the
    // plain file, not of its compressed form.
    const nsCString accepted = RequestHeader(aData, "accept-encoding");
    for (const Sibling& sibling : kSiblings) {
      if (!vemto::httpengine::AcceptsCoding(vemto::httpengine::View(accepted), sibling.token))
        continue;
      nsCOMPtr<nsIWebserverIOEntry> variant;
      // A sibling that cannot be obtained is passed over, and the next coding or the plain file
      // serves instead.
      if (NS_FAILED(aEntry->GetVariant(NS_ConvertASCIItoUTF16(nsDependentCString(sibling.suffix)),
                                       getter_AddRefs(variant))) ||
          !variant)
        continue;
      bool exists = false;
      rv = variant->GetExists(&exists);
      NS_ENSURE_SUCCESS(rv, rv);
      if (!exists) continue;
      rv = aData->mResponse->SetHeader("Content-Encoding"_ns, nsDependentCString(sibling.token));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = aData->mResponse->SetHeader(
          "Vary"_ns, aFromVariant ? "Accept-Language, Accept-Encoding"_ns : "Accept-Encoding"_ns);
      NS_ENSURE_SUCCESS(rv, rv);
      aData->mResponse->SetCacheable();
      // The length must be the sibling's own, as its bytes are what is sent; start is still 0 on
      // this path.
      rv = variant->GetSize(&length);
      NS_ENSURE_SUCCESS(rv, rv);
      sent = variant;
      break;
    }
  }

  // HEAD too: its head says what GET's does; the response leaves out the
  // body.
  rv = aData->mResponse->SetBodyEntry(sent, int64_t(start), int64_t(length));
  // A body that cannot be attached is answered with a 500 instead of being returned as an error.
  if (NS_FAILED(rv)) return aData->mResponse->SetStatus(500);
  return NS_OK;
}

// Last-Modified, Content-Type and ETag are set before the conditions are checked, so they are
// already on the response when it turns out to be a 304. The check reports through aSendBody
// whether a body is still wanted.
nsresult nsHttpdGetProvider::DealFileHeaders(nsIHttpdMethodProviderData* aData,
                                             const nsACString& aCPath, nsIWebserverIOEntry* aEntry,
                                             bool& aSendBody) {
  int64_t modified = 0;
  const bool timeKnown = LastModifiedSeconds(aEntry, modified);
  nsresult rv = NS_OK;
  if (timeKnown) {
    // Only the header carries the adjusted time; the conditional check below gets the unadjusted
    // `modified`.
    rv = aData->mResponse->SetHeader(
        "Last-Modified"_ns, vemto::httpengine::HttpDate(vemto::httpengine::ShownLastModified(
                                modified, vemto::clock::NowMicroseconds())));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = DealContentType(aData, aCPath);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString tag;
  if (NS_FAILED(aEntry->GetETag(tag))) tag.Truncate();
  if (!tag.IsEmpty()) {
    rv = aData->mResponse->SetHeader("ETag"_ns, tag);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = vemto::httpengine::DealConditionalHeaders(aData, tag, timeKnown, modified, aSendBody);
  NS_ENSURE_SUCCESS(rv, rv);
  return DealContentDisposition(aData, aCPath, aEntry);
}

// An unknown extension gives an empty type, which the caller takes as a reason to send no
// Content-Type.
nsCString nsHttpdGetProvider::ContentTypeOf(const nsACString& aExtension) {
  nsCString type;
  if (NS_FAILED(mMIMEService->GetTypeFromExtension(aExtension, type))) type.Truncate();
  return type;
}

nsresult nsHttpdGetProvider::DealContentType(nsIHttpdMethodProviderData* aData,
                                             const nsACString& aCPath) {
  const std::string_view cpath = vemto::httpengine::View(aCPath);
  const size_t dot = cpath.rfind('.');
  // A dot that opens or ends the path names no extension: "/readme." goes out without a
  // Content-Type. Of several dots the last counts, so "/a.tar.gz" is looked up as "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= cpath.size()) return NS_OK;
  const nsCString type = ContentTypeOf(Substring(aCPath, uint32_t(dot) + 1));
  if (type.IsEmpty()) return NS_OK;
  return aData->mResponse->SetHeader("Content-Type"_ns, type);
}

nsresult nsHttpdGetProvider::DealContentDisposition(nsIHttpdMethodProviderData* aData,
                                                    const nsACString& aCPath,
                                                    nsIWebserverIOEntry* aEntry) {
  // Most requests carry no query: they need no copy of an empty one.
  bool hasQuery = false;
  nsresult rv = aData->mHeader->HasQuery(&hasQuery);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!hasQuery) return NS_OK;
  nsAutoString query;
  rv = aData->mHeader->GetQuery(query);
  NS_ENSURE_SUCCESS(rv, rv);
  // The whole query must be this word: "download=1" leaves the file to be shown as usual.
  if (!query.EqualsLiteral("download")) return NS_OK;
  bool isDirectory = false;
  rv = aEntry->GetIsDirectory(&isDirectory);
  NS_ENSURE_SUCCESS(rv, rv);
  // Unescaped before the name is cut out, so an escaped "/" separates as well: "/a%2Fb.txt" is
  // offered as "b.txt".
  nsAutoCString decoded(aCPath);
  NS_UnescapeURL(decoded);
  // A directory's name keeps its final "/".
  const std::string_view path = vemto::httpengine::View(decoded);
  // For a directory the search starts before the final "/", which would otherwise leave an empty
  // name. "/docs/" has 6 bytes, so it starts at index 4, finds the "/" at 0 and gives "docs/".
  const size_t searchEnd = isDirectory && path.size() > 1 ? path.size() - 2 : path.size();
  const size_t slash = path.rfind('/', searchEnd);
  const nsDependentCSubstring name =
      Substring(decoded, slash == std::string_view::npos ? 0 : uint32_t(slash + 1));
  // The header is not needed to deliver the file.
  aData->mResponse->SetHeader("Content-Disposition"_ns,
                              vemto::httpengine::AttachmentDisposition(name));
  return NS_OK;
}

// A preference that is unset or cannot be read comes back empty, the same as one set to an empty
// text.
nsCString nsHttpdGetProvider::Preference(const char* aName) {
  nsCString value;
  char* text = nullptr;
  // pref: named by the callers of Preference
  if (NS_SUCCEEDED(mPrefs->GetCharPref(aName, &text)) && text) {
    value.Assign(text);
    // The buffer belongs to this method once the call succeeds; Assign has copied the text, so it
    // can be released here.
    free(text);
  }
  return value;
}
