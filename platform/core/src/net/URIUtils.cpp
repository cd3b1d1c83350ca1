/*
 * Free functions that create URIs and convert between files and URL specs. Most of them delegate:
 * they take the caller's IO service or fetch the global one, then pass the request to it or to its
 * "file" protocol handler. NS_NewStandardURL is the exception and builds its object directly.
 */
#include "net/StandardURL.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsIFileProtocolHandler.h"
#include "nsIProtocolHandler.h"
#include "nsServiceManagerUtils.h"
#include "nsURIUtils.h"

namespace {

// Prefers the service the caller passed and looks up the global one only when that is null. On
// NS_OK `service` is non-null, so callers use it unchecked.
nsresult EnsureIOService(nsIIOService* given, nsCOMPtr<nsIIOService>& service) {
  if (given) {
    service = given;
    return NS_OK;
  }
  nsresult rv = NS_OK;
  service = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  // Covers a lookup that reports success but hands back nothing.
  return service ? NS_OK : NS_ERROR_NOT_INITIALIZED;
}

nsresult GetFileHandler(nsIIOService* given, nsCOMPtr<nsIFileProtocolHandler>& fileHandler) {
  nsCOMPtr<nsIIOService> service;
  if (nsresult rv = EnsureIOService(given, service); NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIProtocolHandler> handler;
  if (nsresult rv = service->GetProtocolHandler("file", getter_AddRefs(handler)); NS_FAILED(rv))
    return rv;
  // The service returns the general handler interface; the query yields null if that handler lacks
  // the file-specific one.
  fileHandler = do_QueryInterface(handler);
  return fileHandler ? NS_OK : NS_ERROR_UNEXPECTED;
}

}  // namespace

nsresult NS_NewURI(nsIURI** result, const nsACString& spec, const char* charset, nsIURI* base,
                   nsIIOService* ioService) {
  // The result is cleared before the service lookup, so a failure there leaves the caller with
  // null and not a stale pointer.
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsIIOService> service;
  if (nsresult rv = EnsureIOService(ioService, service); NS_FAILED(rv)) return rv;
  return service->NewURI(spec, charset, base, result);
}

nsresult NS_NewURI(nsIURI** result, const nsAString& spec, const char* charset, nsIURI* base,
                   nsIIOService* ioService) {
  // The converted temporary lives until the end of this full expression, which covers the whole
  // call.
  return NS_NewURI(result, NS_ConvertUTF16toUTF8(spec), charset, base, ioService);
}

nsresult NS_NewURI(nsIURI** result, const char* spec, nsIURI* base, nsIIOService* ioService) {
  // Checked first because nsDependentCString wraps the pointer and needs a real terminated string.
  if (!spec) return NS_ERROR_NULL_POINTER;
  return NS_NewURI(result, nsDependentCString(spec), nullptr, base, ioService);
}

nsresult NS_NewFileURI(nsIURI** result, nsIFile* file, nsIIOService* ioService) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsIIOService> service;
  if (nsresult rv = EnsureIOService(ioService, service); NS_FAILED(rv)) return rv;
  return service->NewFileURI(file, result);
}

nsresult NS_GetFileFromURLSpec(const nsACString& url, nsIFile** result, nsIIOService* ioService) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsIFileProtocolHandler> handler;
  if (nsresult rv = GetFileHandler(ioService, handler); NS_FAILED(rv)) return rv;
  return handler->GetFileFromURLSpec(url, result);
}

nsresult NS_GetURLSpecFromFile(nsIFile* file, nsACString& url, nsIIOService* ioService) {
  nsCOMPtr<nsIFileProtocolHandler> handler;
  if (nsresult rv = GetFileHandler(ioService, handler); NS_FAILED(rv)) return rv;
  // `url` is not touched when the handler cannot be obtained.
  return handler->GetURLSpecFromFile(file, url);
}

nsresult NS_NewStandardURL(nsIURI** result, const nsACString& spec, nsIURI* base) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // The RefPtr releases the object if Init fails; after success, forget passes that reference on
  // to the caller without another AddRef.
  RefPtr<vemto::net::StandardURL> url = new vemto::net::StandardURL(false);
  if (nsresult rv = url->Init(spec, base); NS_FAILED(rv)) return rv;
  url.forget(result);
  return NS_OK;
}
