// A test hook: the host's side of a page, as recording stand-ins. There is
// no HTML engine here; components that live in pages (widget and
// presentation handlers, the scroller) meet these objects instead, and
// tests read back what they were given.
//
//   RefPtr<vemto::test::DocShell> shell = new vemto::test::DocShell();
//   shell->window->frame = new vemto::test::FrameElement();   // in a frame
//   shell->window->frame->attributes["base"] = "pkgs/";
//   auto factory = vemto::test::DocumentLoaderFactory::Install();  // the HTML one
//   ... code under test ...
//   EXPECT_EQ("view", factory->calls[0].command);
//
// A page's layout: elements with their boxes and inline styles in a shown
// document (with its presentation), canvases holding pixels:
//   RefPtr<vemto::test::Element> box = new vemto::test::Element("div");
//   box->document = shell->window->document;
//   box->clientWidth = 400;
#ifndef VEMTO_HOSTMODEL_H
#define VEMTO_HOSTMODEL_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIChannel.h"
#include "nsIContentViewer.h"
#include "nsIDOMFrameElement.h"
#include "nsIDOMHTMLCanvasElement.h"
#include "nsIDOMWindow.h"
#include "nsIDocShell.h"
#include "nsIDocument.h"
#include "nsIDocumentLoaderFactory.h"
#include "nsIHttpChannel.h"
#include "nsIInterfaceRequestor.h"
#include "nsILoadGroup.h"
#include "nsIPrincipal.h"
#include "nsIScriptConnection.h"
#include "nsIScriptGlobalObject.h"
#include "nsIStreamListener.h"
#include "nsIURI.h"
#include "nsIWebProgress.h"
#include "nsIWebProgressListener.h"
#include "nsString.h"
#include "nsWeakReference.h"
#include "vemto/ChannelBase.h"
#include "vemto/DomStubs.h"
#include "vemto/PageParts.h"
#include "vemto/ScriptContext.h"

namespace vemto::test {

// The element holding a framed window.
class FrameElement final : public nsIDOMFrameElement {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDOMFRAMEELEMENT

  std::map<std::string, std::string> attributes;
  nsCOMPtr<nsIURI> baseURI;

 private:
  ~FrameElement() = default;
};

class Principal final : public nsIPrincipal {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPRINCIPAL

  explicit Principal(nsIURI* aURI) : uri(aURI) {}

  nsCOMPtr<nsIURI> uri;

 private:
  ~Principal() = default;
};

// A page's document; as a DOM document it answers nothing beyond its
// identity.
class Document final : public nsIDocument, public DocumentStubs<nsIDOMDocument> {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDOCUMENT

  // What resetToURI was given, in order.
  struct Reset {
    std::string uri;
    nsCOMPtr<nsILoadGroup> loadGroup;
    nsCOMPtr<nsIPrincipal> principal;
  };

  nsCOMPtr<nsILoadGroup> loadGroup;
  nsCOMPtr<nsIURI> baseURI;
  nsCOMPtr<nsIWeakReference> window;  // the window showing it (held weakly: it holds us)
  nsCOMPtr<nsIPrincipal> principal;
  std::vector<Reset> resets;
  std::vector<int32_t> flushes;     // each flushPendingNotifications' flush type
  RefPtr<PresShell> shell;          // null: not shown (or in the back-forward cache)
  RefPtr<Document> parentDocument;  // null: the top-level document

 private:
  ~Document() = default;
};

// An element of a page with the box its layout gave it. An element made as
// "canvas" is a canvas element too, holding `surface` (null: no size yet).
class Element final : public ElementStubs<nsIDOMHTMLCanvasElement>, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDOMHTMLELEMENT
  NS_DECL_NSIDOMHTMLCANVASELEMENT
  NS_IMETHOD GetTagName(nsAString& aTagName) override;
  NS_IMETHOD GetParentNode(nsIDOMNode** aParentNode) override;
  NS_IMETHOD GetOwnerDocument(nsIDOMDocument** aOwnerDocument) override;

  explicit Element(std::string aTagName);

  const std::string tagName;
  RefPtr<Element> parent;        // null: the top of the tree
  RefPtr<Element> offsetParent;  // null: offsets are from the document
  RefPtr<Document> document;     // the owner document
  RefPtr<InlineStyle> style;
  RefPtr<CanvasSurface> surface;
  int32_t offsetLeft = 0, offsetTop = 0;
  int32_t clientLeft = 0, clientTop = 0;
  int32_t clientWidth = 0, clientHeight = 0;

 private:
  ~Element() = default;
};

// An object of the script side: the global of a window or the wrapper of
// a component object, with the properties scripts were given.
struct ScriptObject : JSObject {
  nsISupports* native = nullptr;  // the wrapped object (kept alive by `held`)
  nsCOMPtr<nsISupports> held;     // null for a window's global: the window holds it
  nsIID iid{};
  std::map<std::string, JSObject*> properties;
};

class ScriptGlobal;

// A window, with the script side that ShowScripts gives it.
class Window final : public nsPIDOMWindow,
                     public nsIScriptGlobalObject,
                     public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDOMWINDOW
  NS_DECL_NSPIDOMWINDOW
  NS_DECL_NSISCRIPTGLOBALOBJECT

  // Gives the window a document showing it and a script side.
  void ShowScripts();
  // The component object scripts see as the global's property, or null.
  nsISupports* ScriptProperty(const std::string& aName) const;

  RefPtr<FrameElement> frame;       // null: a top-level window
  RefPtr<Document> document;        // null: no document yet
  RefPtr<Window> parent;            // null: a top-level window
  nsIDocShell* docShell = nullptr;  // the docshell that holds it; it clears this when it goes
  RefPtr<ScriptGlobal> script;      // null: no scripts
  int32_t innerHeight = 600;
  int32_t innerWidth = 800;
  int32_t innerScreenX = 0;
  int32_t innerScreenY = 0;

 private:
  ~Window();
};

// The docshell's loads: who listens and who stopped listening.
class WebProgress final : public nsIWebProgress {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBPROGRESS

  std::vector<nsCOMPtr<nsIWebProgressListener>> listeners;
  int removed = 0;
  nsresult answer = NS_OK;  // what addProgressListener answers

 private:
  ~WebProgress() = default;
};

// Answers its window and its web progress as an interface requestor.
class DocShell final : public nsIDocShell, public nsIInterfaceRequestor {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDOCSHELL
  NS_DECL_NSIINTERFACEREQUESTOR

  DocShell();

  RefPtr<Window> window;  // null: a docshell without a window
  RefPtr<WebProgress> progress;
  nsCOMPtr<nsIURI> currentURI;

 private:
  ~DocShell();
};

// A finished HTTP transfer: its response headers and body.
class HttpChannel final : public vemto::net::ChannelBase<nsIHttpChannel> {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetResponseHeader(const nsACString& aHeader, nsACString& _retval) override;

  HttpChannel(nsIURI* aURI, std::string aBody)
      : ChannelBase(aURI, nullptr), body(std::move(aBody)) {}

  std::map<std::string, std::string> headers;  // names as the server wrote them
  const std::string body;

 private:
  ~HttpChannel() override = default;
  nsresult OpenContent(nsIInputStream** aStream) override;
};

// Keeps what a request delivers and how it ended.
class StreamRecorder final : public nsIStreamListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER

  bool Stopped() const { return stops > 0; }

  int starts = 0;
  int stops = 0;
  nsresult status = NS_OK;
  std::string bytes;
  nsresult answer = NS_OK;  // what each callback answers

 private:
  ~StreamRecorder() = default;
};

class ContentViewer final : public nsIContentViewer {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSICONTENTVIEWER

  nsCOMPtr<nsIDocShell> container;
  RefPtr<Document> document;  // the container's window's document, when it has one

 private:
  ~ContentViewer() = default;
};

// The host's HTML document loader factory: records each CreateInstance and
// answers a new stream recorder and content viewer.
class DocumentLoaderFactory final : public nsIDocumentLoaderFactory {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDOCUMENTLOADERFACTORY

  struct Call {
    std::string command;
    nsCOMPtr<nsIChannel> channel;
    nsCOMPtr<nsILoadGroup> loadGroup;
    std::string contentType;
    nsCOMPtr<nsIDocShell> container;
    nsCOMPtr<nsISupports> extraInfo;
    RefPtr<StreamRecorder> listener;
    RefPtr<ContentViewer> viewer;
  };

  // Registers a new factory under NS_HTMLDOCUMENTLOADERFACTORY_CONTRACTID
  // in the running component model, as a service.
  static RefPtr<DocumentLoaderFactory> Install();

  std::vector<Call> calls;
  nsresult answer = NS_OK;  // what CreateInstance answers

 private:
  ~DocumentLoaderFactory() = default;
};

// The calling script's context: its window, the exceptions raised in it and
// the scripts run in it.
class ScriptContext final : public JSContext {
 public:
  nsresult GetGlobalWindow(nsISupports** aWindow) override;
  void SetPendingException(const nsACString& aMessage, nsresult aStatus) override;
  nsresult EvaluateScript(const nsACString& aSource, const nsACString& aURL) override;
  nsresult WrapNative(JSObject* aScope, nsISupports* aNative, const nsIID& aIID,
                      JSObject** aObject) override;
  bool SetProperty(JSObject* aObject, const char* aName, JSObject* aValue) override;

  nsCOMPtr<nsISupports> window;  // null: a context without a window
  std::vector<std::pair<std::string, nsresult>> exceptions;
  std::vector<std::pair<std::string, std::string>> evaluated;  // URL, source
  // The global of the window whose scripts run here: wrapping that window
  // gives it.
  ScriptObject global;
  std::vector<std::unique_ptr<ScriptObject>> wrappers;
  bool refuseProperties = false;  // SetProperty fails
};

// A window's script context.
class ScriptGlobal final : public nsIScriptContext {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISCRIPTCONTEXT

  ScriptContext js;

 private:
  ~ScriptGlobal() = default;
};

// The script-engine connection service, as the host's engine has it: its
// wraps go to the calling context (ScriptContext::WrapNative); a script
// object goes the other way when it is a ScriptObject whose native answers
// the interface asked for (so a test's listener object stands for a
// script's listener).
class ScriptConnection final : public nsIScriptConnection {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISCRIPTCONNECTION

  // Registers a new connection under the service's class ID in the running
  // component model, in place of the one that answers no scripts.
  static RefPtr<ScriptConnection> Install();

 private:
  ~ScriptConnection() = default;
};

}  // namespace vemto::test

#endif
