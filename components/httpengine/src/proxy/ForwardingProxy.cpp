/*
 * Turns one client request into an outgoing one and relays the answer. ForwardRequest first
 * applies the checks that need no body, takes a slot that limits the calls in flight, and gathers
 * URL, method, body and headers into a ProxyRequest. The channel built from it blocks until the
 * target's head is in, and the outcome picks the client's status. The target's body is not read
 * here: channel and slot move into a stream that the response reads later.
 */
#include "proxy/ForwardingProxy.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>

#include "Log4Sequence.h"
#include "dispatch/CallerGone.h"
#include "dispatch/ExpectContinue.h"
#include "loop/ListenerPrefs.h"
#include "nsEscape.h"
#include "nsIHttpdHeader.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIHttpdResponse.h"
#include "nsIPrefBranch.h"
#include "nsISocketTransport.h"
#include "nsServiceManagerUtils.h"
#include "proxy/ForwardHeaders.h"
#include "proxy/ProxyCallShare.h"
#include "proxy/ProxyChannel.h"
#include "proxy/ProxyTargetPolicy.h"
#include "proxy/nsHttpdProxyBodyStream.h"
#include "vemto/StreamUtils.h"

namespace vemto::httpengine {

namespace {

constexpr int32_t kDefaultTimeoutSeconds = 30;
// However steadily its target sends, an answer's head takes at most this
// many time-outs, and the whole answer this many.
constexpr uint32_t kHeadTimeouts = 2;
constexpr uint32_t kWholeAnswerTimeouts = 10;

// The size and time-out here stand when their preference is absent or not positive; a
// maxRequestSize of 0 lets only requests without a body pass.
struct ProxySettings {
  uint64_t maxRequestSize = 0;
  uint32_t timeoutSeconds = kDefaultTimeoutSeconds;
  uint32_t maxThreads = 0;
  std::string allowList;
};

ProxySettings ReadSettings() {
  ProxySettings settings;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService("@mozilla.org/preferences-service;1");
  if (!prefs) return settings;
  settings.maxThreads = ReadMaxThreads(prefs);
  int32_t value = 0;
  if (NS_SUCCEEDED(prefs->GetIntPref("vemto.webserver.httpd.max-request-size", &value)) &&
      value > 0) {
    settings.maxRequestSize = uint64_t(value);
  }
  if (NS_SUCCEEDED(prefs->GetIntPref("vemto.webserver.httpd.proxy.timeout", &value)) && value > 0)
    settings.timeoutSeconds = uint32_t(value);
  char* text = nullptr;
  if (NS_SUCCEEDED(prefs->GetCharPref("vemto.webserver.httpd.proxy.allow", &text)) && text) {
    settings.allowList = text;
    free(text);
  }
  return settings;
}

// Multiplies in 64 bits and caps the result, so a huge time-out cannot wrap round to a short one;
// the default 30 gives 60 seconds for the head and 300 for the whole answer.
uint32_t TimeoutsInSeconds(uint32_t aTimeoutSeconds, uint32_t aCount) {
  return uint32_t(std::min<uint64_t>(uint64_t(aTimeoutSeconds) * aCount, UINT32_MAX));
}

std::string Header(nsIHttpdMethodProviderData* aData, const char* aName) {
  nsAutoCString value;
  aData->mHeader->GetHeader(nsDependentCString(aName), value);
  return std::string(value.BeginReading(), value.Length());
}

nsresult Fail500(nsIHttpdMethodProviderData* aData, const char* aCheck) {
  vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__, aCheck);
  return aData->mResponse->SetStatus(500);
}

// The whole announced body; false when it is shorter or cannot be read.
bool ReadBody(nsIHttpdMethodProviderData* aData, std::string* aBody) {
  if (!aData->mBody) return false;
  // Allocates the whole announced length at once, so the caller must have ruled out an unknown
  // length and checked it against the maximum.
  aBody->resize(size_t(aData->mBodyLength));
  uint64_t done = 0;
  nsresult rv = NS_WorkWithStream(
      [&](uint32_t aMax, uint64_t aOffset, uint32_t* aMoved) {
        return aData->mBody->Read(aBody->data() + aOffset, aMax, aMoved);
      },
      aData->mBodyLength, &done);
  return NS_SUCCEEDED(rv) && done == aData->mBodyLength;
}

}  // namespace

nsresult ForwardRequest(nsIHttpdMethodProviderData* aData) {
  NS_ENSURE_TRUE(aData && aData->mHeader && aData->mResponse, NS_ERROR_INVALID_ARG);
  nsIHttpdResponse* response = aData->mResponse;
  // The device fetches on its user's behalf only: no user, no request.
  if (!aData->mUserContext) return response->SetStatus(403);
  // The body is forwarded whole, so its length must be known and bounded.
  if (aData->mBodyLength == UINT64_MAX) return response->SetStatus(411);
  const ProxySettings settings = ReadSettings();
  // Comes after the 411 test, as UINT64_MAX would otherwise be answered with 413.
  if (aData->mBodyLength > settings.maxRequestSize) return response->SetStatus(413);
  // Kept until the answer's body is sent or the call fails.
  std::unique_ptr<ProxyCallShare::Slot> slot =
      ProxyCallShare::Shared().TryTake(ProxyCallShare::LimitFor(settings.maxThreads));
  if (!slot) {
    response->SetHeader("Retry-After"_ns, "5"_ns);
    return response->SetStatus(503);
  }

  ProxyRequest request;
  nsAutoCString url;
  aData->mHeader->GetHeader("x-forward-to-url"_ns, url);
  if (url.IsEmpty()) {
    return Fail500(aData,
                   "HTTPD_ENSURE_SUCCESS(xForwardToHdr.Length() == 0 ? NS_ERROR_FAILURE : NS_OK, "
                   "500) failed");
  }
  NS_UnescapeURL(url, esc_Forced);
  request.url.assign(url.BeginReading(), url.Length());
  // Checked after unescaping, so that a "%0A" or "%00" in the header is seen as the control byte
  // it has become.
  if (!IsHttpUrl(request.url)) return response->SetStatus(400);

  request.method = Header(aData, "x-forward-to-method");
  if (request.method.empty()) {
    return Fail500(aData,
                   "HTTPD_ENSURE_SUCCESS(xForwardMethodHdr.Length() == 0 ? NS_ERROR_FAILURE : "
                   "NS_OK, 500) failed");
  }
  // An absent method was answered with 500 above; a malformed one, such as "GET /", is answered as
  // the client's error.
  if (!IsToken(request.method)) return response->SetStatus(400);
  const std::string contentType = Header(aData, "content-type");
  if (contentType.empty() && aData->mBodyLength != 0) {
    return Fail500(aData,
                   "HTTPD_ENSURE_SUCCESS(contentTypeHdr.Length() == 0 && aData->mInputLength != 0 "
                   "? NS_ERROR_FAILURE : NS_OK, 500) failed");
  }

  // Sent only once the header checks have passed, so a refused client is not asked for its body,
  // and before ReadBody, as a client that expects it may hold the body back until then.
  nsresult rv = SendContinueIfExpected(aData);
  NS_ENSURE_SUCCESS(rv, rv);
  request.hasBody = aData->mBodyLength != 0;
  if (request.hasBody && !ReadBody(aData, &request.body)) return response->SetStatus(500);

  request.userName = Header(aData, "x-forward-to-username");
  request.password = Header(aData, "x-forward-to-password");
  if (!contentType.empty()) request.headers.push_back("Content-Type: " + contentType);
  // "transfer-encoding" belongs to this hop only: the body goes on whole.
  for (const char* name : {"overwrite", "content-encoding", "if-unmodified-since", "if"}) {
    const std::string value = Header(aData, name);
    // An empty value adds no line; client headers outside this list and those handled around it
    // are not passed on.
    if (!value.empty()) request.headers.push_back(std::string(name) + ": " + value);
  }
  AddCacheControl(Header(aData, "x-forward-to-cache-control"), &request.headers);
  request.timeoutSeconds = settings.timeoutSeconds;
  request.headSeconds = TimeoutsInSeconds(settings.timeoutSeconds, kHeadTimeouts);
  request.wholeSeconds = TimeoutsInSeconds(settings.timeoutSeconds, kWholeAnswerTimeouts);
  // The server closes the connection when it stops: the same check then
  // ends the call.
  if (nsCOMPtr<nsISocketTransport> caller = aData->mTransport)
    request.callerGone = [caller] { return CallerGone(caller); };
  // Both callbacks share one policy through the pointer they capture, which keeps it alive after
  // this function returns, while body reads still drive the transfer.
  auto policy = std::make_shared<const ProxyTargetPolicy>(settings.allowList);
  request.mayConnect = [policy](std::string_view aHost, const sockaddr* aAddress) {
    return policy->MayConnect(aHost, aAddress);
  };
  request.mayUseConnection = [policy](std::string_view aHost, std::string_view aLocal,
                                      std::string_view aPeer) {
    return policy->MayUseConnection(aHost, aLocal, aPeer);
  };

  std::unique_ptr<ProxyChannel> channel = OpenProxyChannel(std::move(request));
  // Null also when the channel's library cannot be loaded.
  NS_ENSURE_TRUE(channel, NS_ERROR_OUT_OF_MEMORY);
  ProxyHead head;
  switch (channel->AwaitHead(&head)) {
    case ProxyOutcome::BadTarget:
      return response->SetStatus(400);
    case ProxyOutcome::Refused:
      return response->SetStatus(403);
    case ProxyOutcome::Failed:
      // The empty X-FORWARDED headers tell this 500, where the target gave no usable answer, from
      // the plain 500 of the checks above.
      response->SetStatus(500);
      response->SetHeader("X-FORWARDED-STATUS"_ns, ""_ns);
      response->SetHeader("X-FORWARDED-STATUS-TEXT"_ns, ""_ns);
      return NS_OK;
    case ProxyOutcome::Answered:
      break;
  }
  // The client's status says only that the target answered: its own 404 still gives 200 here, with
  // 404 in X-FORWARDED-STATUS.
  response->SetStatus(200);
  // The target's texts cannot split the head: SetHeader refuses line breaks.
  if (!head.location.empty())
    response->SetHeader("Location"_ns, nsDependentCString(head.location.c_str()));
  if (!head.contentType.empty())
    response->SetHeader("Content-Type"_ns, nsDependentCString(head.contentType.c_str()));
  nsAutoCString status;
  // A status of 0 stands for none and leaves the header empty.
  if (head.status) status.AppendInt(uint32_t(head.status));
  response->SetHeader("X-FORWARDED-STATUS"_ns, status);
  response->SetHeader("X-FORWARDED-STATUS-TEXT"_ns,
                      nsDependentCString(head.statusText.c_str(), head.statusText.size()));
  // The slot moves with the channel, so the call counts against the share while the stream holds
  // it; without a body both go on return.
  if (channel->MayHaveBody()) {
    nsCOMPtr<nsIInputStream> body = new nsHttpdProxyBodyStream(std::move(channel), std::move(slot));
    return response->SetBodyStream(body);
  }
  return NS_OK;
}

}  // namespace vemto::httpengine
