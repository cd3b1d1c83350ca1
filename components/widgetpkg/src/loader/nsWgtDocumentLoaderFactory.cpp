/*
 * Sets up the display of a package while its transfer is only starting. CreateInstance registers
 * the package, puts a guard into the load group, has the HTML factory build a viewer on a page
 * channel that stays unopened, and starts parsing the package's description. The config load
 * observer takes over when that parse ends and sends the page channel to the real start page. The
 * host gets the viewer and a listener for the package's bytes; when the handler wants no bytes,
 * that listener is the factory itself, whose callbacks abort the transfer.
 */
#include "loader/nsWgtDocumentLoaderFactory.h"

#include <cstring>

#include "Log4Sequence.h"
#include "config/PackageConfig.h"
#include "loader/nsWgtConfigLoadObserver.h"
#include "loader/nsWgtHostGuard.h"
#include "nsIChannel.h"
#include "nsIContentViewer.h"
#include "nsIDOMFrameElement.h"
#include "nsIDOMWindow.h"
#include "nsIDocShell.h"
#include "nsIHttpChannel.h"
#include "nsIInterfaceRequestor.h"
#include "nsILoadGroup.h"
#include "nsIURI.h"
#include "nsServiceManagerUtils.h"
#include "nsURIUtils.h"
#include "vemto/ScriptConnection.h"
#include "vemto/XmlChannelParser.h"

namespace {

constexpr nsCID kWgtProtocolHandlerCID = NS_WGTPROTOCOLHANDLER_CID;
constexpr nsCID kScriptConnectionCID = NS_SCRIPTCONNECTION_CID;

// The frame's "base" attribute resolved against the frame; empty when the
// page is not in a frame, the frame has none, or it does not resolve.
nsCString FrameBase(nsIDocShell* aContainer) {
  nsCOMPtr<nsIInterfaceRequestor> requestor = do_QueryInterface(aContainer);
  nsCOMPtr<nsIDOMWindow> window;
  if (requestor) requestor->GetInterface(NS_GET_IID(nsIDOMWindow), getter_AddRefs(window));
  nsCOMPtr<nsIDOMFrameElement> frame;
  if (window) window->GetFrameElement(getter_AddRefs(frame));
  if (!frame) return EmptyCString();
  nsAutoString base;
  // An absent and an empty attribute count the same, and PackageKey then uses the package's
  // directory.
  if (NS_FAILED(frame->GetAttribute(u"base"_ns, base)) || base.IsEmpty()) return EmptyCString();
  nsCOMPtr<nsIURI> frameBase;
  frame->GetBaseURI(getter_AddRefs(frameBase));
  nsCOMPtr<nsIURI> resolved;
  nsAutoCString spec;
  // A relative value is resolved against the frame element's base: "../w/" in a page at /a/b.html
  // gives /w/.
  if (NS_FAILED(NS_NewURI(getter_AddRefs(resolved), base, "UTF-8", frameBase)) ||
      NS_FAILED(resolved->GetSpec(spec)))
    return EmptyCString();
  return spec;
}

// "Etag#Last-Modified", either alone (without the "#"), or empty.
nsCString PackageVersion(nsIChannel* aChannel) {
  nsCString version;
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(aChannel);
  if (!http) return version;
  nsAutoCString etag, lastModified;
  // The "#" comes with the Etag: abc and Mon give "abc#Mon", abc by itself gives "abc#", Mon by
  // itself gives "Mon". A channel that is not HTTP has an empty version.
  if (NS_SUCCEEDED(http->GetResponseHeader("Etag"_ns, etag)) && !etag.IsEmpty())
    version = etag + "#"_ns;
  if (NS_SUCCEEDED(http->GetResponseHeader("Last-Modified"_ns, lastModified)))
    version.Append(lastModified);
  return version;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsWgtDocumentLoaderFactory, nsIDocumentLoaderFactory, nsIStreamListener,
                  nsIRequestObserver)

nsresult nsWgtDocumentLoaderFactory::Init() {
  // CreateInstance and CreateURI use these services without a null check, so the factory may only
  // be used after this has succeeded.
  nsresult rv = NS_OK;
  mWidgetHandler = do_GetService(kWgtProtocolHandlerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mHTMLLoaderFactory = do_GetService(NS_HTMLDOCUMENTLOADERFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mPreferences = do_GetService("@mozilla.org/preferences-service;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mScriptConnection = do_GetService(kScriptConnectionCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mMIMEService = do_GetService(NS_VEMTOMIMESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mLogger = vemto::logservice::GetLogger("wgt");
  return NS_OK;
}

nsresult nsWgtDocumentLoaderFactory::CreateURI(const nsACString& aKey, const nsACString& aPath,
                                               nsIArchiveURI** aURI) {
  NS_ENSURE_ARG_POINTER(aURI);
  *aURI = nullptr;
  nsCOMPtr<nsIURI> uri;
  nsresult rv = mWidgetHandler->NewURI("widget://"_ns + aKey + "/"_ns + aPath, "UTF-8", nullptr,
                                       getter_AddRefs(uri));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIArchiveURI> archiveURI = do_QueryInterface(uri, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  archiveURI.forget(aURI);
  return NS_OK;
}

nsresult nsWgtDocumentLoaderFactory::PackageKey(nsIDocShell* aContainer, const nsACString& aSpec,
                                                nsACString& aKey) {
  aKey = FrameBase(aContainer);
  if (!aKey.IsEmpty()) return NS_OK;
  const int32_t index = aSpec.RFindChar('/');
  NS_ENSURE_TRUE(index >= 0, NS_ERROR_FAILURE);
  // The last slash is kept: for /w/clock.wgt it is at index 2, so the first 3 characters, /w/, are
  // the key. Packages in one directory thus share a key, and Register is given the full address as
  // well.
  aKey = Substring(aSpec, 0, index + 1);
  return NS_OK;
}

NS_IMETHODIMP nsWgtDocumentLoaderFactory::CreateInstance(
    const char* aCommand, nsIChannel* aChannel, nsILoadGroup* aLoadGroup,
    const nsACString& aContentType, nsIDocShell* aContainer, nsISupports* aExtraInfo,
    nsIStreamListener** aDocListener, nsIContentViewer** _retval) {
  LOG4_DEBUG(mLogger, "create instance");
  // Other commands are refused before the out arguments are touched. Past the checks below both
  // are null, and they are filled only at the very end, so a failed call hands out neither
  // listener nor viewer.
  if (!aCommand || strcmp(aCommand, "view") != 0) return NS_ERROR_NOT_IMPLEMENTED;
  NS_ENSURE_ARG_POINTER(aChannel);
  NS_ENSURE_ARG_POINTER(aLoadGroup);
  NS_ENSURE_ARG_POINTER(aDocListener);
  NS_ENSURE_ARG_POINTER(_retval);
  *aDocListener = nullptr;
  *_retval = nullptr;

  nsCOMPtr<nsIURI> packageURI;
  nsresult rv = aChannel->GetURI(getter_AddRefs(packageURI));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(packageURI, NS_ERROR_UNEXPECTED);
  nsAutoCString spec;
  rv = packageURI->GetSpec(spec);
  NS_ENSURE_SUCCESS(rv, rv);
  // Any other content type is handled as a web archive; this choice also decides which description
  // file is read.
  const bool isWidget = aContentType.EqualsLiteral("application/widget");

  nsAutoCString key;
  rv = PackageKey(aContainer, spec, key);
  if (NS_FAILED(rv)) return rv;
  const nsCString version = PackageVersion(aChannel);

  LOG4_DEBUG(mLogger, "register");
  nsCOMPtr<nsIStreamListener> packageListener;
  nsAutoCString registeredKey;
  rv = mWidgetHandler->Register(spec, key, version, isWidget, getter_AddRefs(packageListener),
                                registeredKey);
  if (NS_FAILED(rv)) return rv;
  // The package is current already: the host's transfer is stopped at once.
  if (!packageListener) packageListener = this;

  LOG4_DEBUG(mLogger, "add guard");
  // Made right after Register because the guard's destructor is what unregisters the package. If
  // the load group refuses it, the local reference is the last one and the registration ends on
  // return; otherwise the group keeps it alive.
  RefPtr<nsWgtHostGuard> guard = new nsWgtHostGuard(mWidgetHandler, registeredKey);
  rv = aLoadGroup->AddRequest(guard, nullptr);
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<nsIArchiveURI> pageURI;
  // index.html is a placeholder, as the real start page is known only once the description is
  // parsed. The channel is not opened here; the observer does that.
  rv = CreateURI(registeredKey, "index.html"_ns, getter_AddRefs(pageURI));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIChannel> pageChannel;
  rv = mWidgetHandler->NewChannel(pageURI, getter_AddRefs(pageChannel));
  if (NS_FAILED(rv)) return rv;
  rv = pageChannel->SetLoadGroup(aLoadGroup);
  if (NS_FAILED(rv)) return rv;

  LOG4_DEBUG(mLogger, "create document loader");
  nsCOMPtr<nsIStreamListener> pageListener;
  nsCOMPtr<nsIContentViewer> viewer;
  // Passes text/html and not the package's own type, since the viewer is to show a page from
  // inside the package.
  rv = mHTMLLoaderFactory->CreateInstance(aCommand, pageChannel, aLoadGroup, "text/html"_ns,
                                          aContainer, aExtraInfo, getter_AddRefs(pageListener),
                                          getter_AddRefs(viewer));
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<nsIArchiveURI> descriptionURI;
  rv = CreateURI(registeredKey, isWidget ? "config.xml"_ns : "page0/index.rdf"_ns,
                 getter_AddRefs(descriptionURI));
  if (NS_FAILED(rv)) return rv;
  LOG4_DEBUG(mLogger, "create config channel");
  nsCOMPtr<nsISupports> loadInfo;
  // The result is not checked: the load info of the host's channel is passed on as it is, and may
  // be null.
  aChannel->GetLoadInfo(getter_AddRefs(loadInfo));
  nsCOMPtr<nsIChannel> descriptionChannel;
  rv = mWidgetHandler->NewChannel2(descriptionURI, loadInfo, getter_AddRefs(descriptionChannel));
  if (NS_FAILED(rv)) return rv;
  // Reading the description is a background load, so it does not count among the group's
  // foreground requests. The flag is set before the channel gets its group.
  rv = descriptionChannel->SetLoadFlags(nsIRequest::LOAD_BACKGROUND);
  if (NS_FAILED(rv)) return rv;
  rv = descriptionChannel->SetLoadGroup(aLoadGroup);
  if (NS_FAILED(rv)) return rv;

  // The observer holds references to this factory, the viewer, the page channel, its listener and
  // the guard, so they outlive this call until the parse has ended.
  RefPtr<nsWgtConfigLoadObserver> observer =
      new nsWgtConfigLoadObserver(this, viewer, pageChannel, packageURI, pageListener, guard,
                                  registeredKey, descriptionURI, isWidget, mLogger);
  NS_ENSURE_TRUE(observer, NS_ERROR_UNEXPECTED);
  LOG4_DEBUG(mLogger, "parse document");
  nsCOMPtr<nsIDOMDocument> description;
  // Starts before the host has the package listener, which it receives only when this method
  // returns. The document returned here is not used further: the observer takes the parsed one
  // from its context argument. The byte limit is the one named in the observer's warning.
  rv = ParseXMLDocument(descriptionChannel, getter_AddRefs(description), observer,
                        vemto::widgetpkg::kMaxConfigBytes);
  if (NS_FAILED(rv)) return rv;

  // Makes the start page's channel, and not the one reading the description, the request that
  // stands for the whole page load.
  rv = aLoadGroup->SetDefaultLoadRequest(pageChannel);
  if (NS_FAILED(rv)) return rv;

  packageListener.forget(aDocListener);
  viewer.forget(_retval);
  return NS_OK;
}

NS_IMETHODIMP nsWgtDocumentLoaderFactory::CreateInstanceForDocument(nsISupports*, nsIDOMDocument*,
                                                                    const char*,
                                                                    nsIContentViewer**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWgtDocumentLoaderFactory::CreateBlankDocument(nsILoadGroup*, nsIDOMDocument**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWgtDocumentLoaderFactory::OnStartRequest(nsIRequest*, nsISupports*) {
  // Reached when Register gave no listener. A failure returned from OnStartRequest makes the
  // channel cancel the transfer, so a package that is already current is not downloaded again.
  return NS_BINDING_ABORTED;
}

NS_IMETHODIMP nsWgtDocumentLoaderFactory::OnDataAvailable(nsIRequest*, nsISupports*,
                                                          nsIInputStream*, uint64_t, uint32_t) {
  return NS_BINDING_ABORTED;
}

NS_IMETHODIMP nsWgtDocumentLoaderFactory::OnStopRequest(nsIRequest*, nsISupports*, uint32_t) {
  return NS_BINDING_ABORTED;
}
