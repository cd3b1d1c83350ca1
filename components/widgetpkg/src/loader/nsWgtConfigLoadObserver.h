// Once a package's description is parsed: chooses the start page, its
// content type and charset, gives a widget's page `window.widget`, makes the
// HTML viewer show the start page (directly, or framed in a generated page
// when the viewer cannot show its type) and keeps the package's zip reader
// locked until the page's document has loaded.
#ifndef WIDGETPKG_LOADER_NSWGTCONFIGLOADOBSERVER_H
#define WIDGETPKG_LOADER_NSWGTCONFIGLOADOBSERVER_H

#include "nsCOMPtr.h"
#include "nsIArchiveURI.h"
#include "nsIChannel.h"
#include "nsIContentViewer.h"
#include "nsIDOMDocument.h"
#include "nsILog4Logger.h"
#include "nsIRequestObserver.h"
#include "nsIScriptGlobalObject.h"
#include "nsIStreamListener.h"
#include "nsIURI.h"
#include "nsString.h"

class nsWgtDocumentLoaderFactory;
class nsWgtHostGuard;
class nsIDOMWindow;

class nsWgtConfigLoadObserver final : public nsIRequestObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUESTOBSERVER

  nsWgtConfigLoadObserver(nsWgtDocumentLoaderFactory* aFactory, nsIContentViewer* aViewer,
                          nsIChannel* aHTMLChannel, nsIURI* aPackageURI,
                          nsIStreamListener* aHTMLListener, nsWgtHostGuard* aGuard,
                          const nsACString& aKey, nsIURI* aDescriptionURI, bool aIsWidget,
                          nsILog4Logger* aLogger);

  // The start page a widget's configuration names, with its content type
  // and charset; `window.widget` for displayable types.
  nsresult LoadWidgetConfig(nsIDOMDocument* aDocument, nsIScriptGlobalObject* aGlobal,
                            nsCString& aContentType, nsCString& aCharset, nsIArchiveURI** aStart);
  // The start page a web archive's metadata names.
  nsresult LoadMaffConfig(nsIDOMDocument* aDocument, nsCString& aContentType, nsCString& aCharset,
                          nsIArchiveURI** aStart);

 private:
  ~nsWgtConfigLoadObserver();

  // Everything once the description is there; `aHandled` tells whether the
  // HTML listener was taken over (else the caller fails the page's load).
  nsresult InnerOnStopRequest(nsISupports* aContext, bool& aHandled);
  nsresult ExposeToPage(nsIScriptGlobalObject* aGlobal, nsIDOMWindow* aWindow,
                        class nsWgtAPI* aAPI);
  nsresult ShowWrapped(nsIURI* aStart);
  nsresult KeepPackageLockedUntilLoaded(nsISupports* aTopShell);

  const RefPtr<nsWgtDocumentLoaderFactory> mFactory;
  const nsCOMPtr<nsIContentViewer> mViewer;
  const nsCOMPtr<nsIChannel> mHTMLChannel;
  const nsCOMPtr<nsIURI> mPackageURI;
  const nsCOMPtr<nsIStreamListener> mHTMLListener;
  const RefPtr<nsWgtHostGuard> mGuard;
  const nsCString mKey;
  const nsCOMPtr<nsIURI> mDescriptionURI;
  const bool mIsWidget;
  const nsCOMPtr<nsILog4Logger> mLogger;
};

#endif
