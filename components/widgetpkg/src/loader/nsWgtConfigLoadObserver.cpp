/*
 * Turns the end of the description's parse into a start page on screen. OnStopRequest hands the
 * parsed document to InnerOnStopRequest, which gets address, type and charset from
 * LoadWidgetConfig or LoadMaffConfig and fills the gaps with defaults. A displayable type sends
 * the waiting HTML channel to that address and opens it; another type makes ShowWrapped feed the
 * HTML listener a generated page. Afterwards the guard becomes a background request of the load
 * group and takes the zip reader's lock. The handled flag carries back whether OnStopRequest still
 * has to end the page's load itself.
 */
#include "loader/nsWgtConfigLoadObserver.h"

#include <cstdlib>
#include <cstring>

#include "Log4Sequence.h"
#include "api/nsWgtAPI.h"
#include "config/PackageConfig.h"
#include "loader/WrapperPage.h"
#include "loader/nsWgtDocumentLoaderFactory.h"
#include "loader/nsWgtHostGuard.h"
#include "nsComponentManagerUtils.h"
#include "nsIArchiveChannel.h"
#include "nsIDOMWindow.h"
#include "nsIDocShell.h"
#include "nsIDocument.h"
#include "nsIIOService.h"
#include "nsIInterfaceRequestor.h"
#include "nsILoadGroup.h"
#include "nsINetUtil.h"
#include "nsIPrincipal.h"
#include "nsIScriptConnection.h"
#include "nsIStringInputStream.h"
#include "nsIWebProgress.h"
#include "nsIWebProgressListener.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ScriptContext.h"

namespace {

// The types the HTML viewer shows itself; the view-source type is listed
// but never shown directly.
constexpr const char* kDisplayableTypes[] = {
    "text/html",
    "text/plain",
    "text/css",
    "text/javascript",
    "text/ecmascript",
    "application/javascript",
    "application/ecmascript",
    "application/x-javascript",
    "application/json",
    "application/xhtml+xml",
};

// The comparison is exact and case-sensitive: "text/html" matches, "text/html; charset=utf-8" and
// "image/svg+xml" do not, and neither does an empty type, so callers put in "text/html" for an
// empty one first.
bool IsDisplayable(const nsACString& aType) {
  for (const char* type : kDisplayableTypes)
    if (aType.Equals(type)) return true;
  return false;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsWgtConfigLoadObserver, nsIRequestObserver)

nsWgtConfigLoadObserver::nsWgtConfigLoadObserver(
    nsWgtDocumentLoaderFactory* aFactory, nsIContentViewer* aViewer, nsIChannel* aHTMLChannel,
    nsIURI* aPackageURI, nsIStreamListener* aHTMLListener, nsWgtHostGuard* aGuard,
    const nsACString& aKey, nsIURI* aDescriptionURI, bool aIsWidget, nsILog4Logger* aLogger)
    : mFactory(aFactory),
      mViewer(aViewer),
      mHTMLChannel(aHTMLChannel),
      mPackageURI(aPackageURI),
      mHTMLListener(aHTMLListener),
      mGuard(aGuard),
      mKey(aKey),
      mDescriptionURI(aDescriptionURI),
      mIsWidget(aIsWidget),
      mLogger(aLogger) {}

// Defined here and not in the header, which only forward-declares the factory and the guard:
// releasing the RefPtr members needs their full types.
nsWgtConfigLoadObserver::~nsWgtConfigLoadObserver() = default;

NS_IMETHODIMP nsWgtConfigLoadObserver::OnStartRequest(nsIRequest*, nsISupports*) {
  LOG4_DEBUG(mLogger, "OnStartRequest");
  return NS_OK;
}

// The status only decides whether the size warning is logged. Whether there is a description to
// work with is judged by the context alone, so a failed parse shows up as a missing or unsuitable
// context.
NS_IMETHODIMP nsWgtConfigLoadObserver::OnStopRequest(nsIRequest*, nsISupports* aContext,
                                                     uint32_t aStatus) {
  if (nsresult(aStatus) == NS_ERROR_FILE_TOO_BIG)
    LOG4_WARN(mLogger, "package description larger than %u bytes dropped",
              unsigned(vemto::widgetpkg::kMaxConfigBytes));
  bool handled = false;
  const nsresult rv = InnerOnStopRequest(aContext, handled);
  if (!handled) {
    // The viewer shows a failed load rather than waiting for ever.
    mHTMLListener->OnStartRequest(mHTMLChannel, nullptr);
    // The status must be a failure code, or the viewer would take an empty page for a complete
    // one; NS_ERROR_FAILURE stands in should the result ever be a success code.
    mHTMLListener->OnStopRequest(mHTMLChannel, nullptr,
                                 uint32_t(NS_FAILED(rv) ? rv : NS_ERROR_FAILURE));
  }
  return rv;
}

nsresult nsWgtConfigLoadObserver::InnerOnStopRequest(nsISupports* aContext, bool& aHandled) {
  LOG4_DEBUG(mLogger, "on stop request");
  aHandled = false;
  // The context carries the parsed document. Every return from here until aHandled is set leaves
  // the HTML listener untouched, which is what allows OnStopRequest to send it a start and a
  // failing stop.
  NS_ENSURE_TRUE(aContext, NS_ERROR_UNEXPECTED);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIDOMDocument> description = do_QueryInterface(aContext, &rv);
  NS_ENSURE_SUCCESS(rv, NS_BINDING_ABORTED);

  nsCOMPtr<nsILoadGroup> loadGroup;
  rv = mHTMLChannel->GetLoadGroup(getter_AddRefs(loadGroup));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(loadGroup, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIDocument> document;
  rv = mViewer->GetDocument(getter_AddRefs(document));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(document, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIDOMWindow> window;
  rv = document->GetWindow(getter_AddRefs(window));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(window, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIScriptGlobalObject> global = do_QueryInterface(window, &rv);
  NS_ENSURE_SUCCESS(rv, rv);

  nsAutoCString contentType, charset;
  nsCOMPtr<nsIArchiveURI> start;
  // What the readers leave in their out arguments is what counts: a
  // description that cannot be read leaves the default start page.
  if (mIsWidget) {
    // The result is dropped on purpose: the start page is handed out even when exposing the API
    // fails. With no start page, the default is index.html for a widget and page0/index.html for
    // an archive, and only a failure to make that default address ends the load.
    LoadWidgetConfig(description, global, contentType, charset, getter_AddRefs(start));
    if (!start) rv = mFactory->CreateURI(mKey, "index.html"_ns, getter_AddRefs(start));
  } else {
    LoadMaffConfig(description, contentType, charset, getter_AddRefs(start));
    if (!start) rv = mFactory->CreateURI(mKey, "page0/index.html"_ns, getter_AddRefs(start));
  }
  if (NS_FAILED(rv)) return rv;
  // An unreadable description therefore ends as index.html, text/html, UTF-8. These defaults must
  // be in place before the displayable check, which would send an empty type to the wrapper page.
  if (contentType.IsEmpty()) contentType.AssignLiteral("text/html");
  if (charset.IsEmpty()) charset.AssignLiteral("UTF-8");

  // Only a directly shown page moves the channel to the start address, and that has to happen
  // before AsyncOpen. A framed one leaves channel, document and principal on the address the
  // factory gave them, and the start address appears only inside the generated page.
  const bool direct = IsDisplayable(contentType);
  if (direct) {
    LOG4_DEBUG(mLogger, "set uri");
    nsCOMPtr<nsIArchiveChannel> channel = do_QueryInterface(mHTMLChannel, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    LOG4_DEBUG(mLogger, "got channel");
    rv = channel->SetURI(start);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  LOG4_DEBUG(mLogger, "set contenttype");
  rv = mHTMLChannel->SetContentType(contentType);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "set contentcharset");
  rv = mHTMLChannel->SetContentCharset(charset);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsIDOMWindow> top = window;
  // Climbs to the outermost window. A top window reports itself as its parent, so the comparison
  // with the current window is needed to end the loop; for a page two frames deep it climbs twice
  // and then stops. The shell found here later supplies the progress events for the guard.
  for (;;) {
    nsCOMPtr<nsIDOMWindow> parent;
    nsCOMPtr<nsPIDOMWindow> inner = do_QueryInterface(top);
    if (inner) inner->GetParent(getter_AddRefs(parent));
    if (!parent || parent == top) break;
    top = parent;
  }
  nsCOMPtr<nsIDocShell> shell;
  if (nsCOMPtr<nsPIDOMWindow> topWindow = do_QueryInterface(top))
    topWindow->GetDocShell(getter_AddRefs(shell));
  NS_ENSURE_TRUE(shell, NS_ERROR_UNEXPECTED);

  if (direct) {
    LOG4_DEBUG(mLogger, "reset principal uri");
    // The viewer made the document for the factory's index.html address. The principal's URI is
    // reset first, so that the document is then reset with a principal that already names the
    // start page. This step needs that URI to be an archive URI; if it is not, the page's load is
    // failed.
    nsCOMPtr<nsIPrincipal> principal;
    rv = document->GetNodePrincipal(getter_AddRefs(principal));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(principal, NS_ERROR_UNEXPECTED);
    nsCOMPtr<nsIURI> principalURI;
    rv = principal->GetURI(getter_AddRefs(principalURI));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIArchiveURI> archiveURI = do_QueryInterface(principalURI, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = archiveURI->ResetURI(start);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = document->ResetToURI(start, loadGroup, principal);
    NS_ENSURE_SUCCESS(rv, rv);
    if (mIsWidget) {
      rv = shell->SetCurrentURI(start);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  LOG4_DEBUG(mLogger, "reset original uri");
  // Set before the channel is opened, so that it reports the downloaded package, and not the inner
  // widget address, as where the page came from.
  rv = mHTMLChannel->SetOriginalURI(mPackageURI);
  NS_ENSURE_SUCCESS(rv, rv);

  if (direct) {
    LOG4_DEBUG(mLogger, "async open");
    // The flag is set only after the open has succeeded: a channel that refuses to open does not
    // call its listener, so OnStopRequest still has to do so. Once open, the channel itself
    // reports to the listener, and a later failure here must not end the load a second time.
    rv = mHTMLChannel->AsyncOpen(mHTMLListener, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    aHandled = true;
  } else {
    aHandled = true;
    rv = ShowWrapped(start);
    if (NS_FAILED(rv)) return rv;
  }

  LOG4_DEBUG(mLogger, "remove guard request");
  // The load group counts foreground requests as they are added and removed, so the flags may only
  // change while the guard is outside the group. mGuard keeps the guard alive in between; without
  // that reference, removal could destroy it and unregister the package.
  rv = loadGroup->RemoveRequest(mGuard, nullptr, uint32_t(NS_OK));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mGuard->SetLoadFlags(nsIRequest::LOAD_BACKGROUND);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "add guard request as background");
  rv = loadGroup->AddRequest(mGuard, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);

  return KeepPackageLockedUntilLoaded(shell);
}

nsresult nsWgtConfigLoadObserver::ShowWrapped(nsIURI* aStart) {
  nsAutoCString spec;
  nsresult rv = aStart->GetSpec(spec);
  NS_ENSURE_SUCCESS(rv, rv);
  const nsCString page = vemto::widgetpkg::WrapperPage(spec);
  nsCOMPtr<nsIStringInputStream> stream = do_CreateInstance(NS_STRINGINPUTSTREAM_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = stream->SetData(page.get(), int32_t(page.Length()));
  NS_ENSURE_SUCCESS(rv, rv);
  // The listener is driven by hand in the order a channel would use: start, one block with the
  // whole page at offset 0, stop.
  rv = mHTMLListener->OnStartRequest(mHTMLChannel, nullptr);
  if (NS_SUCCEEDED(rv))
    rv = mHTMLListener->OnDataAvailable(mHTMLChannel, nullptr, stream, 0, page.Length());
  // Stop follows even when start or data failed, since a listener that was started must be ended,
  // and it carries that failure as its status. The first error is returned; the result of the stop
  // counts only when start and data went well.
  const nsresult stop = mHTMLListener->OnStopRequest(mHTMLChannel, nullptr, uint32_t(rv));
  return NS_FAILED(rv) ? rv : stop;
}

nsresult nsWgtConfigLoadObserver::KeepPackageLockedUntilLoaded(nsISupports* aTopShell) {
  nsCOMPtr<nsIInterfaceRequestor> requestor = do_QueryInterface(aTopShell);
  nsCOMPtr<nsIWebProgress> progress = do_QueryInterface(aTopShell);
  // Some shells offer web progress only through GetInterface. Without web progress no lock is
  // taken, because no event would come to release it.
  if (!progress && requestor)
    requestor->GetInterface(NS_GET_IID(nsIWebProgress), getter_AddRefs(progress));
  if (!progress) return NS_OK;
  LOG4_DEBUG(mLogger, "lock zip reader");
  // A package that cannot be locked still shows; its reader just may close
  // sooner.
  if (NS_FAILED(mGuard->lockZipReader())) return NS_OK;
  // The lock comes before the registration, since the guard's OnStateChange releases only a lock
  // already marked as held. NOTIFY_STATE_DOCUMENT limits the calls to document-level changes, so
  // the end of a single image or script does not release the reader.
  if (NS_FAILED(progress->AddProgressListener(mGuard, nsIWebProgress::NOTIFY_STATE_DOCUMENT))) {
    // Nobody will tell the guard of the end of the load: it lets go now,
    // and only once.
    mGuard->unlockZipReader();
  }
  return NS_OK;
}

nsresult nsWgtConfigLoadObserver::LoadMaffConfig(nsIDOMDocument* aDocument, nsCString& aContentType,
                                                 nsCString& aCharset, nsIArchiveURI** aStart) {
  LOG4_DEBUG(mLogger, "load maff");
  NS_ENSURE_ARG_POINTER(aStart);
  vemto::widgetpkg::MaffStart maff;
  nsresult rv = vemto::widgetpkg::ReadMaffConfig(aDocument, maff);
  if (!maff.indexFile.IsEmpty()) {
    nsCOMPtr<nsIArchiveURI> start;
    // The index file is relative to the archive's page0 directory, where the factory also looks
    // for index.rdf: "main.html" becomes the path page0/main.html. If no address can be made, the
    // caller's default start page applies.
    nsresult made = mFactory->CreateURI(mKey, "page0/"_ns + maff.indexFile, getter_AddRefs(start));
    NS_ENSURE_SUCCESS(made, made);
    // A failed lookup is not an error: a type left empty becomes text/html in InnerOnStopRequest.
    mFactory->MIMEService()->GetTypeFromURI(start, aContentType);
    start.forget(aStart);
  }
  if (!maff.charset.IsEmpty()) aCharset = maff.charset;
  return rv;
}

nsresult nsWgtConfigLoadObserver::LoadWidgetConfig(nsIDOMDocument* aDocument,
                                                   nsIScriptGlobalObject* aGlobal,
                                                   nsCString& aContentType, nsCString& aCharset,
                                                   nsIArchiveURI** aStart) {
  LOG4_DEBUG(mLogger, "Load widget");
  NS_ENSURE_ARG_POINTER(aStart);
  RefPtr<nsWgtAPI> wgtAPI = new nsWgtAPI();
  NS_ENSURE_TRUE(wgtAPI, NS_ERROR_UNEXPECTED);

  // Stays empty when the preference is missing. The preference service hands over a malloc'ed
  // string, so it is freed here, and free accepts the null of a failed call.
  nsAutoCString userLocale;
  char* locale = nullptr;
  if (NS_SUCCEEDED(mFactory->Preferences()->GetCharPref("general.useragent.locale", &locale)) &&
      locale)
    userLocale.Assign(locale);
  free(locale);

  nsCOMPtr<nsINetUtil> netUtil = do_GetService(NS_IOSERVICE_CONTRACTID);
  vemto::widgetpkg::WidgetStart found;
  nsresult rv =
      vemto::widgetpkg::ReadWidgetConfig(aDocument, userLocale, netUtil, mLogger, wgtAPI, found);
  // Not a widget configuration: nothing of it is used.
  if (!found.isWidget) return rv;
  // The locale is kept under the host part of the description's address, the place where CreateURI
  // puts the package's key. A failure here returns before type, charset and start page are set, so
  // the caller falls back to all its defaults.
  if (!found.defaultLocale.IsEmpty()) {
    nsAutoCString host;
    nsresult got = mDescriptionURI->GetHost(host);
    NS_ENSURE_SUCCESS(got, got);
    mFactory->WidgetHandler()->SetDefaultLocale(host, found.defaultLocale);
  }
  aContentType = found.contentType;
  aCharset = found.charset;
  nsCOMPtr<nsIArchiveURI> start;
  if (!found.src.IsEmpty()) {
    // A source that makes no address leaves the default start page.
    if (NS_FAILED(mFactory->CreateURI(mKey, found.src, getter_AddRefs(start))))
      LOG4_WARN(mLogger, "widget configuration: content src makes no address");
  }
  // A type named by the configuration wins; the address is asked only when there is none.
  if (aContentType.IsEmpty() && start) mFactory->MIMEService()->GetTypeFromURI(start, aContentType);

  // No type yet: the page is HTML.
  if (IsDisplayable(aContentType.IsEmpty() ? "text/html"_ns : aContentType)) {
    nsCOMPtr<nsIDOMWindow> window = do_QueryInterface(aGlobal);
    // A page that has to be framed gets no API object, as this window would belong to the
    // generated page around it. The result is returned only after the start page has been handed
    // over.
    rv = ExposeToPage(aGlobal, window, wgtAPI);
  }
  start.forget(aStart);
  return rv;
}

nsresult nsWgtConfigLoadObserver::ExposeToPage(nsIScriptGlobalObject* aGlobal,
                                               nsIDOMWindow* aWindow, nsWgtAPI* aAPI) {
  NS_ENSURE_ARG_POINTER(aGlobal);
  JSObject* scope = nullptr;
  aGlobal->GetGlobalJSObject(&scope);
  NS_ENSURE_TRUE(scope, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIScriptContext> context;
  aGlobal->GetContext(getter_AddRefs(context));
  NS_ENSURE_TRUE(context, NS_ERROR_UNEXPECTED);
  JSContext* jscontext = nullptr;
  context->GetNativeContext(&jscontext);
  NS_ENSURE_TRUE(jscontext, NS_ERROR_UNEXPECTED);

  // There is no script engine to enter a request or compartment of here:
  // the engine behind the context serialises its own calls.
  aAPI->SetWindow(aWindow);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIScriptConnection> connection = do_QueryInterface(mFactory->ScriptConnection(), &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  JSObject* jswindow = nullptr;
  // The window is wrapped first, because its script object is the one that receives the "widget"
  // property.
  rv = connection->WrapNative(jscontext, scope, aWindow, NS_GET_IID(nsIDOMWindow), &jswindow);
  NS_ENSURE_SUCCESS(rv, rv);
  JSObject* v = nullptr;
  // The cast selects the nsIWgtAPI base, so that the pointer passed matches the interface ID
  // beside it.
  rv = connection->WrapNative(jscontext, scope, static_cast<nsIWgtAPI*>(aAPI),
                              NS_GET_IID(nsIWgtAPI), &v);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(JS_SetProperty(jscontext, jswindow, "widget", v), NS_ERROR_FAILURE);
  return NS_OK;
}
