/*
 * Models the browser side that components talk to: shells, windows, documents, elements, channels,
 * loaders and a script engine, all in memory. Most getters hand out fields that a test can set,
 * while other methods record their calls for the test to read, and some return a settable answer.
 * A shell leads to its window, and the window to its document and script global, whose context
 * wraps native objects. The Install functions register one shared object, so that components reach
 * the same instance the test holds.
 */
#include "vemto/HostModel.h"

#include "nsIFactory.h"
#include "nsStreamUtils.h"
#include "vemto/AsciiChars.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/ScriptConnection.h"

namespace vemto::test {

namespace {

// Copies by length, so NUL bytes inside the text are kept.
std::string Text(const nsACString& aText) { return {aText.BeginReading(), aText.Length()}; }

// The common end of the object getters. The temporary takes a reference and forget passes it on
// without a release, so the caller owns one. A null object is no error: the result is null with
// NS_OK.
template <class T>
nsresult Hand(T* aObject, T** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<T>(aObject).forget(aResult);
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(FrameElement, nsIDOMFrameElement)

NS_IMETHODIMP FrameElement::GetAttribute(const nsAString& aName, nsAString& _retval) {
  auto it = attributes.find(NS_ConvertUTF16toUTF8(aName).get());
  // Cleared first, so an absent attribute gives an empty string and not the caller's old text. The
  // result is NS_OK either way, so absent and empty look the same.
  _retval.Truncate();
  if (it != attributes.end()) CopyUTF8toUTF16(nsDependentCString(it->second.c_str()), _retval);
  return NS_OK;
}

NS_IMETHODIMP FrameElement::GetBaseURI(nsIURI** aBaseURI) {
  return Hand<nsIURI>(baseURI, aBaseURI);
}

NS_IMPL_ISUPPORTS(Principal, nsIPrincipal)

NS_IMETHODIMP Principal::GetURI(nsIURI** aURI) { return Hand<nsIURI>(uri, aURI); }

NS_IMPL_ISUPPORTS(Document, nsIDocument, nsIDOMDocument, nsIDOMNode)

NS_IMETHODIMP Document::FlushPendingNotifications(int32_t aFlushType) {
  // Nothing is laid out; the flush types are kept in call order.
  flushes.push_back(aFlushType);
  return NS_OK;
}

NS_IMETHODIMP Document::GetShell(nsIPresShell** aShell) {
  return Hand<nsIPresShell>(shell, aShell);
}

NS_IMETHODIMP Document::GetParentDocument(nsIDocument** aDocument) {
  return Hand<nsIDocument>(parentDocument, aDocument);
}

// Written out instead of using the short macro because one entry depends on the tag. An element
// made as "canvas" answers the canvas interface, while "div" or "CANVAS" does not, as the
// comparison is exact. nsISupports goes through one fixed base, so the identity pointer is the
// same each time.
NS_IMPL_ADDREF(Element)
NS_IMPL_RELEASE(Element)

NS_INTERFACE_MAP_BEGIN(Element)
NS_INTERFACE_MAP_ENTRY_CONDITIONAL(nsIDOMHTMLCanvasElement, tagName == "canvas")
NS_INTERFACE_MAP_ENTRY(nsIDOMHTMLElement)
NS_INTERFACE_MAP_ENTRY(nsIDOMElement)
NS_INTERFACE_MAP_ENTRY(nsIDOMNode)
NS_INTERFACE_MAP_ENTRY(nsISupportsWeakReference)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIDOMHTMLElement)
NS_INTERFACE_MAP_END

Element::Element(std::string aTagName) : tagName(std::move(aTagName)), style(new InlineStyle()) {}

NS_IMETHODIMP Element::GetTagName(nsAString& aTagName) {
  // Given exactly as passed to the constructor, with no change to upper case.
  CopyUTF8toUTF16(nsDependentCString(tagName.c_str()), aTagName);
  return NS_OK;
}

NS_IMETHODIMP Element::GetParentNode(nsIDOMNode** aParentNode) {
  return Hand<nsIDOMNode>(parent, aParentNode);
}

NS_IMETHODIMP Element::GetOwnerDocument(nsIDOMDocument** aOwnerDocument) {
  return Hand<nsIDOMDocument>(document, aOwnerDocument);
}

NS_IMETHODIMP Element::GetOffsetParent(nsIDOMElement** aParent) {
  return Hand<nsIDOMElement>(offsetParent, aParent);
}

namespace {
// The counterpart of Hand for plain numbers, with the same check for a null result pointer.
nsresult Give(int32_t aValue, int32_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = aValue;
  return NS_OK;
}
}  // namespace

NS_IMETHODIMP Element::GetOffsetLeft(int32_t* aValue) { return Give(offsetLeft, aValue); }
NS_IMETHODIMP Element::GetOffsetTop(int32_t* aValue) { return Give(offsetTop, aValue); }
NS_IMETHODIMP Element::GetClientLeft(int32_t* aValue) { return Give(clientLeft, aValue); }
NS_IMETHODIMP Element::GetClientTop(int32_t* aValue) { return Give(clientTop, aValue); }
NS_IMETHODIMP Element::GetClientWidth(int32_t* aValue) { return Give(clientWidth, aValue); }
NS_IMETHODIMP Element::GetClientHeight(int32_t* aValue) { return Give(clientHeight, aValue); }

NS_IMETHODIMP Element::GetStyle(nsIDOMCSSStyleDeclaration** aStyle) {
  return Hand<nsIDOMCSSStyleDeclaration>(style, aStyle);
}

NS_IMETHODIMP Element::GetDrawingSurface(nsICanvasSurface** aSurface) {
  return Hand<nsICanvasSurface>(surface, aSurface);
}

NS_IMETHODIMP Document::GetDocumentLoadGroup(nsILoadGroup** aGroup) {
  return Hand<nsILoadGroup>(loadGroup, aGroup);
}

NS_IMETHODIMP Document::GetDocBaseURI(nsIURI** aURI) { return Hand<nsIURI>(baseURI, aURI); }

NS_IMETHODIMP Document::GetWindow(nsIDOMWindow** aWindow) {
  // The link back to the window is weak, so a document does not keep its window alive. Once the
  // window is gone this gives null, still with NS_OK.
  nsCOMPtr<nsIDOMWindow> shown = do_QueryReferent(window);
  return Hand<nsIDOMWindow>(shown, aWindow);
}

NS_IMETHODIMP Document::GetNodePrincipal(nsIPrincipal** aPrincipal) {
  return Hand<nsIPrincipal>(principal, aPrincipal);
}

NS_IMETHODIMP Document::ResetToURI(nsIURI* aURI, nsILoadGroup* aLoadGroup,
                                   nsIPrincipal* aPrincipal) {
  nsAutoCString spec;
  // A reset to a null URI is recorded with an empty address.
  if (aURI) aURI->GetSpec(spec);
  resets.push_back({Text(spec), aLoadGroup, aPrincipal});
  // After being recorded, the new group and principal also take effect, so the getters answer with
  // them from now on. The base URI stays as it was.
  loadGroup = aLoadGroup;
  principal = aPrincipal;
  return NS_OK;
}

NS_IMPL_ISUPPORTS(Window, nsPIDOMWindow, nsIDOMWindow, nsIScriptGlobalObject,
                  nsISupportsWeakReference)

Window::~Window() = default;

// Makes the window usable from scripts. A document or script global that is already there is kept,
// so a second call only renews the links between them.
void Window::ShowScripts() {
  if (!document) document = new Document();
  document->window = do_GetWeakReference(static_cast<nsIDOMWindow*>(this));
  if (!script) script = new ScriptGlobal();
  // This link lets ScriptContext::WrapNative recognise the window and answer with the global
  // object instead of a wrapper.
  script->js.global.native = static_cast<nsIDOMWindow*>(this);
}

// Reads back what SetProperty stored on the global object, as the native behind it. Null means no
// script global, no such name, or an object without a native.
nsISupports* Window::ScriptProperty(const std::string& aName) const {
  if (!script) return nullptr;
  auto it = script->js.global.properties.find(aName);
  if (it == script->js.global.properties.end()) return nullptr;
  return static_cast<ScriptObject*>(it->second)->native;
}

NS_IMETHODIMP Window::GetParent(nsIDOMWindow** aParent) {
  // A top window is its own parent, as in the DOM, so code walking upwards has to stop when the
  // parent equals the window itself.
  if (parent) return Hand<nsIDOMWindow>(parent, aParent);
  return Hand<nsIDOMWindow>(this, aParent);
}

NS_IMETHODIMP Window::GetDocShell(nsIDocShell** aShell) {
  return Hand<nsIDocShell>(docShell, aShell);
}

NS_IMETHODIMP Window::GetGlobalJSObject(JSObject** aGlobal) {
  // Points into the script global, so it is good only as long as that object lives. Without
  // scripts the result is null and still NS_OK.
  if (!aGlobal) return NS_ERROR_NULL_POINTER;
  *aGlobal = script ? &script->js.global : nullptr;
  return NS_OK;
}

NS_IMETHODIMP Window::GetContext(nsIScriptContext** aContext) {
  return Hand<nsIScriptContext>(script, aContext);
}

NS_IMETHODIMP Window::GetInnerHeight(int32_t* aHeight) {
  if (!aHeight) return NS_ERROR_NULL_POINTER;
  *aHeight = innerHeight;
  return NS_OK;
}

NS_IMETHODIMP Window::GetInnerWidth(int32_t* aWidth) {
  if (!aWidth) return NS_ERROR_NULL_POINTER;
  *aWidth = innerWidth;
  return NS_OK;
}

NS_IMETHODIMP Window::GetInnerScreenX(int32_t* aX) { return Give(innerScreenX, aX); }
NS_IMETHODIMP Window::GetInnerScreenY(int32_t* aY) { return Give(innerScreenY, aY); }

NS_IMETHODIMP Window::GetFrameElement(nsIDOMFrameElement** aFrame) {
  return Hand<nsIDOMFrameElement>(frame, aFrame);
}

NS_IMETHODIMP Window::GetExtantDocument(nsIDocument** aDocument) {
  return Hand<nsIDocument>(document, aDocument);
}

NS_IMPL_ISUPPORTS(WebProgress, nsIWebProgress)

NS_IMETHODIMP WebProgress::AddProgressListener(nsIWebProgressListener* aListener, uint32_t) {
  if (!aListener) return NS_ERROR_NULL_POINTER;
  // A failing answer refuses the listener before it is stored. Otherwise there is no check for
  // duplicates: a listener added twice needs two removals.
  if (NS_FAILED(answer)) return answer;
  listeners.emplace_back(aListener);
  return NS_OK;
}

NS_IMETHODIMP WebProgress::RemoveProgressListener(nsIWebProgressListener* aListener) {
  for (auto it = listeners.begin(); it != listeners.end(); ++it) {
    if (*it == aListener) {
      // Erasing invalidates the iterator, so the loop must be left at once. One entry goes per
      // call, and the counter rises only for a removal that found its listener.
      listeners.erase(it);
      ++removed;
      return NS_OK;
    }
  }
  return NS_ERROR_FAILURE;
}

NS_IMPL_ISUPPORTS(DocShell, nsIDocShell, nsIInterfaceRequestor)

DocShell::DocShell() : window(new Window()), progress(new WebProgress()) {
  // Links the window back to its shell; the destructor undoes this.
  window->docShell = this;
}

DocShell::~DocShell() {
  // The window may outlive the shell, so the link is cleared. The comparison spares a window that
  // has since been given to another shell.
  if (window && window->docShell == this) window->docShell = nullptr;
}

NS_IMETHODIMP DocShell::GetCurrentURI(nsIURI** aURI) { return Hand<nsIURI>(currentURI, aURI); }

NS_IMETHODIMP DocShell::SetCurrentURI(nsIURI* aURI) {
  currentURI = aURI;
  return NS_OK;
}

NS_IMETHODIMP DocShell::GetInterface(const nsIID& aIID, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  // Both window interfaces are answered by the window and not by the shell. Without a window the
  // request falls through to the shell's own QueryInterface at the end.
  if ((aIID.Equals(NS_GET_IID(nsIDOMWindow)) || aIID.Equals(NS_GET_IID(nsPIDOMWindow))) && window)
    return window->QueryInterface(aIID, aResult);
  if (aIID.Equals(NS_GET_IID(nsIWebProgress))) return progress->QueryInterface(aIID, aResult);
  return QueryInterface(aIID, aResult);
}

NS_IMPL_ISUPPORTS(HttpChannel, nsIHttpChannel, nsIChannel, nsIRequest)

NS_IMETHODIMP HttpChannel::GetResponseHeader(const nsACString& aHeader, nsACString& _retval) {
  const std::string wanted = Text(aHeader);
  for (const auto& [name, value] : headers) {
    // Header names match without regard to ASCII case, so "content-type" finds "Content-Type", and
    // the first match wins. The sizes are compared first because std::equal takes no end for the
    // second range and would read past a shorter name.
    if (name.size() == wanted.size() &&
        std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
          return vemto::ToAsciiLower(a) == vemto::ToAsciiLower(b);
        })) {
      _retval.Assign(value.data(), nsACString::size_type(value.size()));
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

nsresult HttpChannel::OpenContent(nsIInputStream** aStream) {
  // Each call makes a new stream over the whole body; the explicit length keeps NUL bytes in it.
  return NS_NewCStringInputStream(
      aStream, nsDependentCString(body.data(), nsACString::size_type(body.size())));
}

NS_IMPL_ISUPPORTS(StreamRecorder, nsIStreamListener, nsIRequestObserver)

NS_IMETHODIMP StreamRecorder::OnStartRequest(nsIRequest*, nsISupports*) {
  ++starts;
  // The call is counted even when the answer is a failure.
  return answer;
}

NS_IMETHODIMP StreamRecorder::OnStopRequest(nsIRequest*, nsISupports*, uint32_t aStatus) {
  ++stops;
  status = aStatus;
  return answer;
}

NS_IMETHODIMP StreamRecorder::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aStream,
                                              uint64_t, uint32_t aCount) {
  nsAutoCString chunk;
  // Chunks are appended, so a body delivered as "ab" and then "c" ends up as "abc". A read error
  // is returned in place of the answer, and nothing is added.
  nsresult rv = NS_ReadInputStreamToString(aStream, chunk, aCount);
  if (NS_FAILED(rv)) return rv;
  bytes.append(chunk.get(), chunk.Length());
  return answer;
}

NS_IMPL_ISUPPORTS(ContentViewer, nsIContentViewer)

NS_IMETHODIMP ContentViewer::GetContainer(nsIDocShell** aContainer) {
  return Hand<nsIDocShell>(container, aContainer);
}

NS_IMETHODIMP ContentViewer::SetContainer(nsIDocShell* aContainer) {
  container = aContainer;
  return NS_OK;
}

NS_IMETHODIMP ContentViewer::GetDocument(nsIDocument** aDocument) {
  return Hand<nsIDocument>(document, aDocument);
}

NS_IMPL_ISUPPORTS(DocumentLoaderFactory, nsIDocumentLoaderFactory)

NS_IMETHODIMP DocumentLoaderFactory::CreateInstance(
    const char* aCommand, nsIChannel* aChannel, nsILoadGroup* aLoadGroup,
    const nsACString& aContentType, nsIDocShell* aContainer, nsISupports* aExtraInfo,
    nsIStreamListener** aDocListener, nsIContentViewer** _retval) {
  Call call{aCommand ? aCommand : "", aChannel,           aLoadGroup,
            Text(aContentType),       aContainer,         aExtraInfo,
            new StreamRecorder(),     new ContentViewer()};
  call.viewer->container = aContainer;
  // The document is found the way a component would do it: container, window, then the document
  // the window already has. A step that gives nothing leaves the viewer without a document.
  if (nsCOMPtr<nsIInterfaceRequestor> requestor = do_QueryInterface(aContainer)) {
    nsCOMPtr<nsPIDOMWindow> window;
    requestor->GetInterface(NS_GET_IID(nsPIDOMWindow), getter_AddRefs(window));
    nsCOMPtr<nsIDocument> document;
    if (window) window->GetExtantDocument(getter_AddRefs(document));
    // The cast is unchecked, so the container's window must hold this model's Document and no
    // other implementation.
    call.viewer->document = static_cast<Document*>(document.get());
    // The document speaks for the address its channel loads.
    nsCOMPtr<nsIURI> uri;
    if (call.viewer->document && aChannel && NS_SUCCEEDED(aChannel->GetURI(getter_AddRefs(uri))))
      call.viewer->document->principal = new Principal(uri);
  }
  // Recorded before the answer is looked at, so a test also sees the calls that were refused. By
  // then the document's principal has already been replaced.
  calls.push_back(call);
  if (NS_FAILED(answer)) return answer;
  Hand<nsIStreamListener>(call.listener, aDocListener);
  return Hand<nsIContentViewer>(call.viewer, _retval);
}

NS_IMETHODIMP DocumentLoaderFactory::CreateInstanceForDocument(nsISupports*, nsIDOMDocument*,
                                                               const char*, nsIContentViewer**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP DocumentLoaderFactory::CreateBlankDocument(nsILoadGroup*, nsIDOMDocument**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

namespace {

// Hands out the one factory of the running test.
class ServiceFactory final : public nsIFactory {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit ServiceFactory(nsISupports* aService) : mService(aService) {}
  NS_IMETHOD CreateInstance(nsISupports* aOuter, const nsIID& aIID, void** aResult) override {
    if (aOuter) return NS_ERROR_NO_AGGREGATION;
    // Each request gets the same object with one more reference, not a new instance.
    return mService->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(bool) override { return NS_OK; }

 private:
  ~ServiceFactory() = default;
  // Keeps the shared object alive for as long as the factory itself is held, even if the test
  // drops its own pointer.
  nsCOMPtr<nsISupports> mService;
};

NS_IMPL_ISUPPORTS(ServiceFactory, nsIFactory)

}  // namespace

// The object returned is the one that is registered, so a test can set its answer beforehand and
// read its calls afterwards.
RefPtr<DocumentLoaderFactory> DocumentLoaderFactory::Install() {
  static constexpr nsCID kCID = {
      0x6a0f4e2d, 0x37c1, 0x4b8e, {0x9d, 0x10, 0x5e, 0x21, 0x7a, 0x44, 0x0b, 0x93}};
  RefPtr<DocumentLoaderFactory> factory = new DocumentLoaderFactory();
  // The cast picks one base explicitly, because the factory takes a plain nsISupports.
  nsCOMPtr<nsIFactory> maker = new ServiceFactory(static_cast<nsIDocumentLoaderFactory*>(factory));
  vemto::core::RegisterFactory(kCID, NS_HTMLDOCUMENTLOADERFACTORY_CONTRACTID, maker);
  return factory;
}

NS_IMPL_ISUPPORTS(ScriptGlobal, nsIScriptContext)

NS_IMETHODIMP ScriptGlobal::GetNativeContext(JSContext** aContext) {
  if (!aContext) return NS_ERROR_NULL_POINTER;
  *aContext = &js;
  return NS_OK;
}

NS_IMPL_ISUPPORTS(ScriptConnection, nsIScriptConnection)

NS_IMETHODIMP ScriptConnection::WrapNative(JSContext* aContext, JSObject* aScope,
                                           nsISupports* aNative, const nsIID& aIID,
                                           JSObject** aObject) {
  if (!aContext || !aObject) return NS_ERROR_NULL_POINTER;
  // The connection keeps no wrappers itself; they belong to the context that is passed in.
  return aContext->WrapNative(aScope, aNative, aIID, aObject);
}

NS_IMETHODIMP ScriptConnection::WrapJS(JSContext* aContext, JSObject* aObject, const nsIID& aIID,
                                       void** aResult) {
  if (!aContext || !aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  // Null and objects of another kind both come out as null here and are refused, like a script
  // object with no native behind it.
  auto* object = dynamic_cast<ScriptObject*>(aObject);
  if (!object || !object->native) return NS_NOINTERFACE;
  return object->native->QueryInterface(aIID, aResult);
}

RefPtr<ScriptConnection> ScriptConnection::Install() {
  static constexpr nsCID kCID = NS_SCRIPTCONNECTION_CID;
  RefPtr<ScriptConnection> connection = new ScriptConnection();
  nsCOMPtr<nsIFactory> maker = new ServiceFactory(static_cast<nsIScriptConnection*>(connection));
  // No contract ID is given, so the connection is registered under its class ID alone.
  vemto::core::RegisterFactory(kCID, nullptr, maker);
  return connection;
}

nsresult ScriptContext::WrapNative(JSObject* aScope, nsISupports* aNative, const nsIID& aIID,
                                   JSObject** aObject) {
  if (!aScope || !aNative || !aObject) return NS_ERROR_NULL_POINTER;
  // Pointers to different interfaces of one object may differ, but asking for nsISupports gives
  // the same pointer each time. The comparisons below depend on that.
  nsCOMPtr<nsISupports> identity = do_QueryInterface(aNative);
  nsCOMPtr<nsISupports> globalIdentity = do_QueryInterface(global.native);
  if (identity == globalIdentity) {
    *aObject = &global;
    return NS_OK;
  }
  // A native that was wrapped before gets its old wrapper back, so properties set on it are still
  // there. The interface is not checked again, and the wrapper keeps the one from the first
  // request.
  for (auto& wrapper : wrappers) {
    if (wrapper->native == identity.get()) {
      *aObject = wrapper.get();
      return NS_OK;
    }
  }
  nsCOMPtr<nsISupports> seen;
  // Asked before a wrapper is made, so an object without the wanted interface leaves no entry
  // behind.
  if (NS_FAILED(aNative->QueryInterface(aIID, getter_AddRefs(seen)))) return NS_ERROR_NO_INTERFACE;
  auto wrapper = std::make_unique<ScriptObject>();
  wrapper->native = identity;
  wrapper->held = identity;
  wrapper->iid = aIID;
  *aObject = wrapper.get();
  // The context owns the wrapper. The raw pointer handed out stays valid, since neither this move
  // nor later growth of the vector moves the object itself.
  wrappers.push_back(std::move(wrapper));
  return NS_OK;
}

bool ScriptContext::SetProperty(JSObject* aObject, const char* aName, JSObject* aValue) {
  // The flag lets a test play an engine that refuses to define properties.
  if (refuseProperties || !aObject || !aName) return false;
  // A name set twice keeps the later value. The target must be a ScriptObject, as the cast does
  // not check it.
  static_cast<ScriptObject*>(aObject)->properties[aName] = aValue;
  return true;
}

nsresult ScriptContext::GetGlobalWindow(nsISupports** aWindow) {
  // A missing window is an error here, unlike in the getters above that give null with NS_OK.
  if (!window) return NS_ERROR_NOT_AVAILABLE;
  return Hand<nsISupports>(window, aWindow);
}

void ScriptContext::SetPendingException(const nsACString& aMessage, nsresult aStatus) {
  // Exceptions pile up in call order and nothing is thrown; a later one does not replace an
  // earlier one.
  exceptions.emplace_back(Text(aMessage), aStatus);
}

nsresult ScriptContext::EvaluateScript(const nsACString& aSource, const nsACString& aURL) {
  // The script is not run. The pair holds the address first and the source second, the reverse of
  // the parameters.
  evaluated.emplace_back(Text(aURL), Text(aSource));
  return NS_OK;
}

}  // namespace vemto::test
