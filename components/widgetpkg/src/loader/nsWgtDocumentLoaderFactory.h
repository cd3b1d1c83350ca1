// Shows downloaded widget and web-archive packages: registers the package
// with the widget handler, guards it in the page's load group and hands the
// host an HTML content viewer on the package's start page.
#ifndef WIDGETPKG_LOADER_NSWGTDOCUMENTLOADERFACTORY_H
#define WIDGETPKG_LOADER_NSWGTDOCUMENTLOADERFACTORY_H

#include "nsCOMPtr.h"
#include "nsIArchiveURI.h"
#include "nsIDocumentLoaderFactory.h"
#include "nsILog4Logger.h"
#include "nsIMIMEService.h"
#include "nsIPrefBranch.h"
#include "nsIStreamListener.h"
#include "nsIWgtProtocolHandler.h"
#include "nsString.h"

class nsIDocShell;

class nsWgtDocumentLoaderFactory final : public nsIDocumentLoaderFactory, public nsIStreamListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDOCUMENTLOADERFACTORY
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER

  // Gets the services it works with; the first failure is returned.
  nsresult Init();

  // "widget://" key "/" path, as an archive URI.
  nsresult CreateURI(const nsACString& aKey, const nsACString& aPath, nsIArchiveURI** aURI);

  // What the configuration reader works with.
  nsIWgtProtocolHandler* WidgetHandler() const { return mWidgetHandler; }
  nsIPrefBranch* Preferences() const { return mPreferences; }
  nsISupports* ScriptConnection() const { return mScriptConnection; }
  nsIMIMEService* MIMEService() const { return mMIMEService; }

 private:
  ~nsWgtDocumentLoaderFactory() = default;

  // The key a package is registered under: the frame's "base" attribute,
  // else the package's directory URL.
  nsresult PackageKey(nsIDocShell* aContainer, const nsACString& aSpec, nsACString& aKey);

  nsCOMPtr<nsIWgtProtocolHandler> mWidgetHandler;
  nsCOMPtr<nsIDocumentLoaderFactory> mHTMLLoaderFactory;
  nsCOMPtr<nsIPrefBranch> mPreferences;
  nsCOMPtr<nsISupports> mScriptConnection;
  nsCOMPtr<nsIMIMEService> mMIMEService;
  nsCOMPtr<nsILog4Logger> mLogger;
};

#endif
