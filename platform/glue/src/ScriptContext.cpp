/*
 * Null-checked helpers around a JSContext: they fetch its window, raise an exception on it, run a
 * script loaded from a URL and set an object property. Loading blocks the calling thread, since
 * the channel is opened synchronously and read before anything is evaluated.
 */
#include "vemto/ScriptContext.h"

#include "nsIChannel.h"
#include "nsIIOService.h"
#include "nsIInputStream.h"
#include "nsServiceManagerUtils.h"
#include "nsStreamUtils.h"

namespace {

constexpr uint32_t kMaxScriptSize = 16 * 1024 * 1024;

}  // namespace

nsresult GetWindowFromContext(JSContext* aContext, nsIDOMWindow** aWindow) {
  if (!aContext || !aWindow) return NS_ERROR_NULL_POINTER;
  *aWindow = nullptr;
  nsCOMPtr<nsISupports> global;
  if (nsresult rv = aContext->GetGlobalWindow(getter_AddRefs(global)); NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIDOMWindow> window = do_QueryInterface(global);
  // A global that is not a DOM window is a failure, with aWindow left null.
  if (!window) return NS_ERROR_FAILURE;
  window.forget(aWindow);
  return NS_OK;
}

void SetPendingException(JSContext* aContext, const char* aMessage, nsresult aStatus) {
  if (!aContext || !aMessage) return;
  aContext->SetPendingException(nsDependentCString(aMessage), aStatus);
}

nsresult EvaluateResFileInCurrentContext(JSContext* aContext, const char* aURL) {
  if (!aContext || !aURL) return NS_ERROR_NULL_POINTER;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIChannel> channel;
  const nsDependentCString url(aURL);
  if (rv = io->NewChannel(url, nullptr, nullptr, getter_AddRefs(channel)); NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIInputStream> stream;
  if (rv = channel->Open(getter_AddRefs(stream)); NS_FAILED(rv)) return rv;
  nsAutoCString source;
  // One byte past the limit is requested so that a script of exactly 16,777,216 bytes passes while
  // a longer one shows itself by reaching 16,777,217.
  rv = NS_ReadInputStreamToString(stream, source, kMaxScriptSize + 1);
  stream->Close();
  if (NS_FAILED(rv)) return rv;
  if (source.Length() > kMaxScriptSize) return NS_ERROR_FILE_TOO_BIG;
  return aContext->EvaluateScript(source, url);
}

// A null aValue is handed on; the other null arguments give false.
bool JS_SetProperty(JSContext* aContext, JSObject* aObject, const char* aName, JSObject* aValue) {
  return aContext && aObject && aName && aContext->SetProperty(aObject, aName, aValue);
}
