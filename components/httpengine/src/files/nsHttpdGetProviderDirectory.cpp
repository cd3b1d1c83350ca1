// Directory requests of the GET provider: an index file, the redirection of
// the root, or the XML listing of the children.
#include <string_view>

#include "ListedChild.h"
#include "Log4Sequence.h"
#include "dispatch/StatusMapping.h"
#include "files/ContentDisposition.h"
#include "files/DirectoryListing.h"
#include "files/ExportArchive.h"
#include "files/RedirectLocation.h"
#include "files/nsHttpdGetProvider.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIProperty.h"
#include "nsISimpleEnumerator.h"
#include "nsReadableUtils.h"
#include "nsStreamUtils.h"
#include "response/SpooledBody.h"
#include "vemto/FailureCodes.h"

namespace {

struct DirectoryQuery {
  bool list = false;
  bool exportTree = false;
};

// The names of the query's "&"-separated pieces, each before its "=".
DirectoryQuery ReadDirectoryQuery(const nsACString& aQuery) {
  DirectoryQuery query;
  const std::string_view text(aQuery.BeginReading(), aQuery.Length());
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view piece = text.substr(start, amp - start);
    start = amp + 1;
    const size_t equals = piece.find('=');
    if (equals != std::string_view::npos && equals > 0) piece = piece.substr(0, equals);
    if (piece == "export") query.exportTree = query.list = true;
    if (piece == "list_directory") query.list = true;
  }
  return query;
}

// The download name of a directory's archive: the last segment of the
// decoded path without its leading points, "export" when nothing is left.
nsCString ArchiveName(const nsAString& aPath) {
  nsAutoCString path;
  CopyUTF16toUTF8(aPath, path);
  std::string_view text(path.get(), path.Length());
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  const size_t slash = text.rfind('/');
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  nsCString name;
  if (text.empty())
    name.AssignLiteral("export");
  else
    name.Assign(text.data(), uint32_t(text.size()));
  return name;
}

}  // namespace

nsresult nsHttpdGetProvider::DealDirectory(nsIHttpdMethodProviderData* aData,
                                           const nsAString& aPath) {
  nsCOMPtr<nsIWebserverIOEntry> entry;
  nsresult rv = GetEntry(aData, aPath, getter_AddRefs(entry));
  NS_ENSURE_SUCCESS(rv, rv);
  bool exists = false;
  rv = entry->GetExists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) return aData->mResponse->SetStatus(404);
  bool isDirectory = false;
  rv = entry->GetIsDirectory(&isDirectory);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!isDirectory) return aData->mResponse->SetStatus(400);

  nsAutoCString rawQuery;
  rv = aData->mHeader->GetCQuery(rawQuery);
  NS_ENSURE_SUCCESS(rv, rv);
  const DirectoryQuery query = ReadDirectoryQuery(rawQuery);
  if (!query.list) {
    const nsCString indexes = Preference("vemto.webserver.httpd.indexes");
    const std::string_view names(indexes.get(), indexes.Length());
    size_t start = 0;
    while (start < names.size()) {
      size_t comma = names.find(',', start);
      if (comma == std::string_view::npos) comma = names.size();
      const std::string_view name = names.substr(start, comma - start);
      start = comma + 1;
      if (name.empty()) continue;
      nsAutoString indexPath(aPath);
      AppendUTF8toUTF16(nsDependentCSubstring(name.data(), uint32_t(name.size())), indexPath);
      const nsAutoString asked(indexPath);
      nsCOMPtr<nsIWebserverIOEntry> index;
      if (NS_FAILED(FindFile(aData, indexPath, true, getter_AddRefs(index)))) continue;
      nsAutoCString cpath;
      rv = aData->mHeader->GetCPath(cpath);
      NS_ENSURE_SUCCESS(rv, rv);
      cpath.Append(name.data(), uint32_t(name.size()));
      return DealFile(aData, cpath, !indexPath.Equals(asked), index);
    }
    if (aPath.EqualsLiteral("/")) {
      const nsCString target = Preference("vemto.webserver.httpd.root-redirection");
      if (!target.IsEmpty()) return vemto::httpengine::SetRedirect(aData, 303, target);
    }
  }

  nsAutoCString method;
  rv = aData->mHeader->GetRequestLineMethod(method);
  NS_ENSURE_SUCCESS(rv, rv);
  // A HEAD gets the export's head, but starts no export.
  if (query.exportTree) return DealExport(aData, entry, aPath, !StringBeginsWith(method, "H"_ns));
  return DealListing(aData, aPath);
}

nsresult nsHttpdGetProvider::DealExport(nsIHttpdMethodProviderData* aData,
                                        nsIWebserverIOEntry* aDirectory, const nsAString& aPath,
                                        bool aSendBody) {
  // The folder asked for is read before the head goes: one that cannot be
  // read gets its error (403, 503) rather than an archive that breaks off
  // at once. What fails below it later breaks the archive off.
  nsCOMPtr<nsISimpleEnumerator> children;
  nsresult rv = mIOManager->GetChildEntries(aPath, aData->mUserContext, aData->mTransaction,
                                            nullptr, getter_AddRefs(children));
  if (NS_FAILED(rv)) return vemto::httpengine::AnswerUnreadable(aData, rv);
  // 16 KiB segments, 3 of them: the job waits while 48 KiB are unread.
  nsCOMPtr<nsIAsyncInputStream> pipeIn;
  nsCOMPtr<nsIAsyncOutputStream> pipeOut;
  rv = NS_NewAsyncPipe(getter_AddRefs(pipeIn), getter_AddRefs(pipeOut), false, false, 16384, 3);
  NS_ENSURE_SUCCESS(rv, rv);
  int32_t maxJobs = 2;
  if (NS_FAILED(mPrefs->GetIntPref("vemto.webserver.httpd.export.max-jobs", &maxJobs)) ||
      maxJobs < 0)
    maxJobs = 2;
  // Without a job the pipe is an empty body of unknown length: the head
  // frames and codes it as the archive would be.
  rv = aSendBody
           ? vemto::httpengine::StartExport(mIOManager, pipeOut, aData->mUserContext,
                                            aData->mTransaction, aDirectory, uint32_t(maxJobs))
           : pipeOut->Close();
  if (rv == NS_ERROR_RESOURCES_SPENT) return aData->mResponse->SetStatus(503);
  NS_ENSURE_SUCCESS(rv, rv);
  // From here the job writes: the response only reads what it sends.
  nsCString name = ArchiveName(aPath);
  name.AppendLiteral(".tar.gz");
  rv = aData->mResponse->SetHeader("Content-Disposition"_ns,
                                   vemto::httpengine::AttachmentDisposition(name));
  if (NS_SUCCEEDED(rv)) rv = aData->mResponse->CompressBody();
  if (NS_SUCCEEDED(rv)) rv = aData->mResponse->SetBodyStream(pipeIn);
  // A job whose reader is gone ends at its next write.
  if (NS_FAILED(rv)) pipeIn->CloseWithStatus(rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult nsHttpdGetProvider::DealListing(nsIHttpdMethodProviderData* aData,
                                         const nsAString& aPath) {
  nsCOMPtr<nsISimpleEnumerator> children;
  nsresult rv = mIOManager->GetChildEntries(aPath, aData->mUserContext, aData->mTransaction,
                                            nullptr, getter_AddRefs(children));
  if (NS_FAILED(rv)) return vemto::httpengine::AnswerUnreadable(aData, rv);
  vemto::httpengine::ListingHead head;
  head.stylesheet = Preference("vemto.webserver.httpd.listing-xslt");
  CopyUTF16toUTF8(aPath, head.path);
  rv = aData->mHeader->GetCQuery(head.query);
  NS_ENSURE_SUCCESS(rv, rv);
  head.platform = mPlatformName;
  head.hostName = mHostName;
  // Each child is written as it is read: the document goes to a spool, so
  // a folder of any size is answered without memory growing with it.
  vemto::httpengine::SpooledBody document;
  vemto::httpengine::AppendListingHead(head, document.Text());
  for (;;) {
    // A listing that fails part-way fails the answer, as one at its start.
    bool more = false;
    rv = children->HasMoreElements(&more);
    if (NS_FAILED(rv)) return vemto::httpengine::AnswerUnreadable(aData, rv);
    if (!more) break;
    nsCOMPtr<nsISupports> element;
    rv = children->GetNext(getter_AddRefs(element));
    if (NS_FAILED(rv)) return vemto::httpengine::AnswerUnreadable(aData, rv);
    nsCOMPtr<nsIProperty> listed;
    nsAutoString name;
    rv = vemto::webserver::ListedChildName(element, listed, name);
    NS_ENSURE_SUCCESS(rv, rv);
    vemto::httpengine::ListingItem item;
    CopyUTF16toUTF8(name, item.name);
    if (!vemto::httpengine::IsListedName(item.name)) continue;
    if (StringEndsWith(item.name, "/"_ns)) {
      item.contentType.AssignLiteral("httpd/unix-directory");
    } else {
      nsCOMPtr<nsIWebserverIOEntry> child;
      rv = vemto::webserver::ListedChildEntry(listed, child);
      NS_ENSURE_SUCCESS(rv, rv);
      item.hasSize = NS_SUCCEEDED(child->GetSize(&item.size));
      item.hasTime = NS_SUCCEEDED(child->GetLastModifiedTime(&item.lastModified));
      const std::string_view text(item.name.get(), item.name.Length());
      const size_t dot = text.rfind('.');
      if (dot != std::string_view::npos && dot > 0 && dot + 1 < text.size())
        item.contentType = ContentTypeOf(Substring(item.name, uint32_t(dot) + 1));
    }
    vemto::httpengine::AppendListingItem(item, document.Text());
    rv = document.Flush();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  vemto::httpengine::AppendListingEnd(document.Text());
  nsCOMPtr<nsIInputStream> body;
  uint64_t length = 0;
  rv = document.Finish(getter_AddRefs(body), &length);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aData->mResponse->SetBodyStreamLength(body, length);
  NS_ENSURE_SUCCESS(rv, rv);
  return aData->mResponse->SetHeader("Content-Type"_ns, "text/xml; charset=UTF-8"_ns);
}
