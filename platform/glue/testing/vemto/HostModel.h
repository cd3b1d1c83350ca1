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
#ifndef VEMTO_HOSTMODEL_H
#define VEMTO_HOSTMODEL_H

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIChannel.h"
#include "nsIContentViewer.h"
#include "nsIDOMFrameElement.h"
#include "nsIDOMWindow.h"
#include "nsIDocShell.h"
#include "nsIDocument.h"
#include "nsIDocumentLoaderFactory.h"
#include "nsIHttpChannel.h"
#include "nsIInterfaceRequestor.h"
#include "nsILoadGroup.h"
#include "nsIStreamListener.h"
#include "nsIURI.h"
#include "nsIWebProgress.h"
#include "nsIWebProgressListener.h"
#include "nsString.h"
#include "nsWeakReference.h"
#include "vemto/ChannelBase.h"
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

class Document final : public nsIDocument {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDOCUMENT

  nsCOMPtr<nsILoadGroup> loadGroup;
  nsCOMPtr<nsIURI> baseURI;

 private:
  ~Document() = default;
};

class Window final : public nsPIDOMWindow, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDOMWINDOW
  NS_DECL_NSPIDOMWINDOW

  RefPtr<FrameElement> frame;  // null: a top-level window
  RefPtr<Document> document;   // null: no document yet
  int32_t innerHeight = 600;
  int32_t innerWidth = 800;

 private:
  ~Window() = default;
};

// The docshell's loads: who listens and who stopped listening.
class WebProgress final : public nsIWebProgress {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBPROGRESS

  std::vector<nsCOMPtr<nsIWebProgressListener>> listeners;
  int removed = 0;

 private:
  ~WebProgress() = default;
};

// Answers its window and its web progress as an interface requestor.
class DocShell final : public nsIDocShell, public nsIInterfaceRequestor {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDOCSHELL
  NS_DECL_NSIINTERFACEREQUESTOR

  DocShell() : window(new Window()), progress(new WebProgress()) {}

  RefPtr<Window> window;  // null: a docshell without a window
  RefPtr<WebProgress> progress;
  nsCOMPtr<nsIURI> currentURI;

 private:
  ~DocShell() = default;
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

  nsCOMPtr<nsISupports> window;  // null: a context without a window
  std::vector<std::pair<std::string, nsresult>> exceptions;
  std::vector<std::pair<std::string, std::string>> evaluated;  // URL, source
};

}  // namespace vemto::test

#endif
