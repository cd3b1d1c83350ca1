/*
 * Parses XML from a channel without blocking the thread that asked. ParseXMLDocument hands out an
 * empty document at once and opens the channel; the reader collects the bytes on the calling
 * thread, a pool task parses them, and a second task goes back to the calling thread to fill that
 * document and call the observer. A failed transfer or dispatch to the pool skips the parse and
 * goes straight to Finish. The document must not be relied on before the observer's OnStopRequest.
 */
#include "vemto/XmlChannelParser.h"

#include <string>
#include <utility>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIDOMParser.h"
#include "nsIEventTarget.h"
#include "nsIInputStream.h"
#include "nsIStreamListener.h"
#include "nsIThread.h"
#include "nsReadableUtils.h"
#include "nsServiceManagerUtils.h"
#include "nsStreamUtils.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "vemto/XmlUtils.h"

namespace {

// Gathers the channel's bytes, has the pool parse them and tells the
// observer on the thread that opened the channel.
class XmlChannelReader final : public nsIStreamListener {
 public:
  // Counted atomically because the pool's task holds a reference while the calling thread uses the
  // reader too.
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER

  XmlChannelReader(nsIDOMDocument* aDocument, nsIRequestObserver* aObserver, uint32_t aMaxBytes,
                   nsIDOMParser* aParser, nsIEventTarget* aPool, nsIThread* aCaller)
      : mDocument(aDocument),
        mObserver(aObserver),
        mMaxBytes(aMaxBytes),
        mParser(aParser),
        mPool(aPool),
        mCaller(aCaller) {}

 private:
  ~XmlChannelReader() = default;

  // On the pool: the bytes as a document, or null when they do not parse.
  nsCOMPtr<nsIDOMDocument> Parse() const;
  // On the calling thread: fills the caller's document and tells the observer.
  void Finish(nsIDOMDocument* aParsed, nsresult aStatus);
  nsresult FillDocument(nsIDOMDocument* aParsed, nsresult aStatus);

  // The calling thread's objects, let go by Finish on that thread.
  nsCOMPtr<nsIDOMDocument> mDocument;
  nsCOMPtr<nsIRequestObserver> mObserver;
  nsCOMPtr<nsIRequest> mRequest;
  const uint32_t mMaxBytes;
  const nsCOMPtr<nsIDOMParser> mParser;
  const nsCOMPtr<nsIEventTarget> mPool;
  const nsCOMPtr<nsIThread> mCaller;
  // Written on the calling thread until OnStopRequest, read on the pool by Parse and then cleared
  // by Finish; these phases follow one another, so it has no lock.
  std::string mBytes;
};

NS_IMPL_ISUPPORTS(XmlChannelReader, nsIStreamListener, nsIRequestObserver)

NS_IMETHODIMP XmlChannelReader::OnStartRequest(nsIRequest*, nsISupports*) { return NS_OK; }

// mBytes never grows past mMaxBytes, so the subtraction below cannot wrap. With a limit of 100 and
// 80 bytes held, a chunk of 20 is taken and one of 21 ends the transfer.
NS_IMETHODIMP XmlChannelReader::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aStream,
                                                uint64_t, uint32_t aCount) {
  if (!aStream) return NS_ERROR_NULL_POINTER;
  // Stops the transfer: nothing beyond the bound is kept.
  if (aCount > mMaxBytes - mBytes.size()) return NS_ERROR_FILE_TOO_BIG;
  nsAutoCString chunk;
  nsresult rv = NS_ReadInputStreamToString(aStream, chunk, aCount);
  if (NS_FAILED(rv)) return rv;
  mBytes.append(chunk.BeginReading(), chunk.Length());
  return NS_OK;
}

NS_IMETHODIMP XmlChannelReader::OnStopRequest(nsIRequest* aRequest, nsISupports*,
                                              uint32_t aStatus) {
  mRequest = aRequest;
  const nsresult status = nsresult(aStatus);
  if (NS_FAILED(status)) {
    Finish(nullptr, status);
    return NS_OK;
  }
  // The pool's task holds the reader only: what belongs to the calling
  // thread stays in the reader and is let go there, in Finish.
  RefPtr<XmlChannelReader> self = this;
  nsCOMPtr<nsIRunnable> parse = NS_NewRunnableFunction("ParseXMLDocument", [self] {
    nsCOMPtr<nsIDOMDocument> parsed = self->Parse();
    nsCOMPtr<nsIRunnable> finish = NS_NewRunnableFunction(
        "ParseXMLDocument::Finish", [self, parsed] { self->Finish(parsed, NS_OK); });
    self->mCaller->Dispatch(finish, nsIEventTarget::DISPATCH_NORMAL);
  });
  nsresult rv = mPool->Dispatch(parse, nsIEventTarget::DISPATCH_NORMAL);
  // No pool task will run in this case, so the observer is told here, before OnStopRequest
  // returns.
  if (NS_FAILED(rv)) Finish(nullptr, rv);
  return NS_OK;
}

nsCOMPtr<nsIDOMDocument> XmlChannelReader::Parse() const {
  nsCOMPtr<nsIInputStream> stream;
  nsCOMPtr<nsIDOMDocument> parsed;
  const nsDependentCSubstring bytes(mBytes.data(), nsACString::size_type(mBytes.size()));
  if (NS_FAILED(NS_NewCStringInputStream(getter_AddRefs(stream), bytes)) ||
      NS_FAILED(mParser->ParseFromStream(stream, nullptr, int32_t(mBytes.size()), "application/xml",
                                         getter_AddRefs(parsed))))
    return nullptr;
  return parsed;
}

nsresult XmlChannelReader::FillDocument(nsIDOMDocument* aParsed, nsresult aStatus) {
  nsCOMPtr<nsIDOMElement> root;
  // Only the root element is carried over; comments or processing instructions beside it are
  // dropped. ImportNode is needed because a node belongs to the document that created it.
  if (aParsed && NS_SUCCEEDED(aParsed->GetDocumentElement(getter_AddRefs(root))) && root) {
    nsCOMPtr<nsIDOMNode> copy, added;
    nsresult rv = mDocument->ImportNode(root, true, getter_AddRefs(copy));
    if (NS_SUCCEEDED(rv)) rv = mDocument->AppendChild(copy, getter_AddRefs(added));
    return rv;
  }
  // No root means a failed transfer, a failed dispatch or bytes that did not parse; the caller's
  // document then gets a parsererror root with the reason as text.
  nsCOMPtr<nsIDOMElement> error;
  nsresult rv = CreateAndAddElementNS(mDocument, mDocument,
                                      NS_ConvertASCIItoUTF16(VEMTO_PARSERERROR_NAMESPACE),
                                      u"parsererror"_ns, getter_AddRefs(error));
  if (NS_FAILED(rv)) return rv;
  // The status comes by way of OnStopRequest: refusing a chunk in OnDataAvailable cancels the
  // channel with NS_ERROR_FILE_TOO_BIG.
  const char16_t* reason = aStatus == NS_ERROR_FILE_TOO_BIG
                               ? u"XML Parsing Error: document too large"
                           : NS_FAILED(aStatus) ? u"XML Parsing Error: no document"
                                                : u"XML Parsing Error: not well-formed";
  return AddTextToNode(mDocument, error, nsDependentString(reason));
}

void XmlChannelReader::Finish(nsIDOMDocument* aParsed, nsresult aStatus) {
  mBytes.clear();
  mBytes.shrink_to_fit();
  // A document that cannot even be filled still reaches the observer: the
  // observer judges what it got.
  FillDocument(aParsed, aStatus);
  // Moved into locals so that these references go at the end of this call, on the calling thread,
  // even if the pool's task lets go of the reader last.
  const nsCOMPtr<nsIRequestObserver> observer = std::move(mObserver);
  const nsCOMPtr<nsIDOMDocument> document = std::move(mDocument);
  const nsCOMPtr<nsIRequest> request = std::move(mRequest);
  observer->OnStartRequest(request, nullptr);
  // Bytes that did not parse arrive with NS_OK, so the observer must look for the parsererror root
  // to tell. The document travels as the context argument.
  observer->OnStopRequest(request, document, uint32_t(aStatus));
}

}  // namespace

nsresult ParseXMLDocument(nsIChannel* aChannel, nsIDOMDocument** aDocument,
                          nsIRequestObserver* aObserver, uint32_t aMaxBytes) {
  if (!aChannel || !aDocument || !aObserver) return NS_ERROR_NULL_POINTER;
  *aDocument = nullptr;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIDOMParser> parser = do_CreateInstance(NS_DOMPARSER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIEventTarget> pool = do_GetService(NS_VEMTOTHREADPOOL_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIThread> caller;
  if (rv = NS_GetCurrentThread(getter_AddRefs(caller)); NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIDOMDocument> document;
  if (rv = CreateXMLDocument(getter_AddRefs(document)); NS_FAILED(rv)) return rv;
  RefPtr<XmlChannelReader> reader =
      new XmlChannelReader(document, aObserver, aMaxBytes, parser, pool, caller);
  // If opening fails, the observer is not called from here and aDocument stays null.
  if (rv = aChannel->AsyncOpen(reader, nullptr); NS_FAILED(rv)) return rv;
  document.forget(aDocument);
  return NS_OK;
}
