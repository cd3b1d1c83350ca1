#include "loop/ConnectionLoop.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdint>
#include <utility>

#include <string_view>
#include <vector>

#include "Log4Sequence.h"
#include "files/AcceptEncoding.h"
#include "files/HeaderText.h"
#include "loop/AuthDomains.h"
#include "loop/BodyRules.h"
#include "loop/BodyWorkerLimit.h"
#include "loop/CacheClass.h"
#include "loop/ClientAddress.h"
#include "loop/ListenerPrefs.h"
#include "loop/RefererCheck.h"
#include "loop/RequestFields.h"
#include "loop/nsHttpdHeadDeadlineStream.h"
#include "nsIBufferedInputStream.h"
#include "nsIPrefBranch.h"
#include "nsISSLSocketControl.h"
#include "nsISocketTransport.h"
#include "nsIWebserver.h"
#include "nsIWebserverContext.h"
#include "nsIWebserverInputStream.h"
#include "nsIWebserverOutputStream.h"
#include "nsIWebserverProvider.h"
#include "nsIWebserverProviderData.h"
#include "nsIWebserverSSLIdentity.h"
#include "nsIWebserverSessionManager.h"
#include "nsIWebserverUniqueTokensChecker.h"
#include "nsIWebserverUniqueTokensManager.h"
#include "nsMemory.h"
#include "nsReadableUtils.h"
#include "nsServiceManagerUtils.h"
#include "nsStreamUtils.h"
#include "parser/HeadResults.h"
#include "parser/nsHttpdHeaderParser.h"
#include "record/nsHttpdMethodProviderData.h"
#include "response/nsHttpdResponse.h"
#include "streams/nsHttpdBodyStreams.h"
#include "streams/nsHttpdBufferedInputStream.h"
#include "vemto/ContentVersion.h"
#include "vemto/FailureCodes.h"
#include "vemto/StreamUtils.h"

namespace vemto::httpengine {

namespace {

// The methods that write stored files: the WebDAV changes, an UNLOCK that
// commits, and a multipart upload.
bool MayChangeStorage(const nsACString& aMethod, const nsACString& aContentType) {
  for (const char* name : {"PUT", "DELETE", "MKCOL", "COPY", "MOVE", "PROPPATCH", "UNLOCK"}) {
    if (aMethod.EqualsASCII(name)) return true;
  }
  return aMethod.EqualsLiteral("POST") && StringBeginsWith(aContentType, "multipart/form-data"_ns);
}

constexpr uint32_t kReaderBufferSize = 4096;
constexpr uint32_t kFirstRequestWait = 5;
constexpr uint32_t kDefaultHeadSeconds = 30;

// The value of a request header, empty when the request has none; read in
// place, as the loop only looks at it.
const nsCString& Header(nsHttpdMethodProviderData* aRecord, const char* aName) {
  static const nsCString kNone;
  const nsCString* value = aRecord->Parser().FindHeader(std::string_view(aName));
  return value ? *value : kNone;
}

uint16_t StatusOfAuthenticatorFailure(nsresult aResult) {
  if (aResult == NS_ERROR_HTTPD_BAD_GATEWAY) return 502;
  if (aResult == NS_ERROR_HTTPD_GATEWAY_TIMEOUT) return 504;
  if (aResult == NS_ERROR_FILE_ACCESS_DENIED) return 403;
  if (aResult == NS_ERROR_RESOURCES_SPENT) return 503;
  return 500;
}

// Whether the Connection list holds `token` (lower case), in any case.
bool ContainsToken(const nsACString& aConnection, const char* aToken) {
  nsAutoCString lower(aConnection);
  ToLowerCase(lower);
  return lower.Find(aToken) != kNotFound;
}

}  // namespace

NS_IMPL_ISUPPORTS0(ConnectionLoop)

ConnectionLoop::ConnectionLoop(ConnectionServices& aServices, nsIWebserverProviderData* aData)
    : mServices(aServices), mData(aData) {}

nsresult ConnectionLoop::Run() {
  const nsresult rv = ServeConnection();
  // A worker that leaves the connection holds nothing for it.
  mBodyHold.Release();
  return rv;
}

nsresult ConnectionLoop::ServeConnection() {
  if (!mStarted) {
    nsresult rv = Start();
    NS_ENSURE_SUCCESS(rv, rv);
    mStarted = true;
  }
  // Back from waiting without a worker: the server saw the request arrive,
  // or the client take more of an answer.
  bool resumed = std::exchange(mParked, false);
  mData->mWaitForOutput = false;
  mData->mBodyBytes = 0;
  if (std::exchange(mBodyAwaited, false)) {
    // The body is in, or came too slowly (its reader answers that).
    const Outcome outcome = ServeParsedRequest();
    if (outcome.end) return outcome.result;
    resumed = false;
  } else if (std::exchange(mAnswerLeft, false)) {
    mRecord->Response().SetMayWaitForOutput(mData->mCanPark);
    const nsresult rv = mRecord->Response().ContinueResponse();
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) return WaitForClientToRead().result;
    if (NS_FAILED(rv)) return rv;
    const Outcome outcome = AfterAnswer(mAnswerStopped, mAnswerCloses);
    if (outcome.end) return outcome.result;
    resumed = false;
  }
  while (true) {
    mBodyHold.Release();
    mRecord->Reset();
    mBody = nullptr;
    mFramedBody = nullptr;
    mChunked = false;
    mTakeWholeBody = false;
    mCloseAfterAnswer = false;
    bool socketReady = false;
    if (resumed) {
      socketReady = true;
      resumed = false;
    } else if (mData->mCanPark && mRecord->mWait && GiveBackBuffered()) {
      // What came of the next request so far goes back with the
      // connection: the server serves it at once when its head is whole,
      // and otherwise waits for the rest without a worker.
      mData->mIdleSeconds = mRecord->mWait;
      mData->mIdleUntilHead = true;
      mParked = true;
      return NS_SUCCESS_WEBSERVER_CONNECTION_IDLE;
    } else if (!WaitForRequest(&socketReady)) {
      return NS_OK;
    }
    if (mFirstRequest) ReadTlsIdentity();
    mFirstRequest = false;
    const Outcome outcome = ServeRequest(socketReady);
    if (outcome.end) return outcome.result;
  }
}

nsresult ConnectionLoop::Start() {
  NS_ENSURE_TRUE(mData->mInputStream && mData->mOutputStream, NS_ERROR_INVALID_ARG);
  mRecord = new nsHttpdMethodProviderData(mData->mServer, mData->mSecure);
  mRecord->mTransport = mData->mTransport;
  nsresult rv = mRecord->Response().SetOutputStream(mData->mOutputStream);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadPrefs();
  NS_ENSURE_SUCCESS(rv, rv);
  mozilla::net::NetAddr peer{};
  if (mData->mTransport && NS_SUCCEEDED(mData->mTransport->GetPeerAddr(&peer))) {
    const ClientAddress address = ClientAddressOf(peer);
    mRecord->mClientAddress.Assign(reinterpret_cast<const char*>(address.data()),
                                   uint32_t(address.size()));
  }
  if (mData->mSecure && mData->mTransport) {
    mData->mTransport->GetSecurityInfo(getter_AddRefs(mSecurityInfo));
    if (nsCOMPtr<nsISSLSocketControl> tls = do_QueryInterface(mSecurityInfo)) {
      std::vector<nsCString> protocols{"http/1.1"_ns};
      tls->SetNPNList(protocols);
    }
  }
  mSocket = new nsHttpdHeadDeadlineStream(mData->mInputStream);
  mReader = new nsHttpdBufferedInputStream();
  rv = mReader->Init(mSocket, kReaderBufferSize);
  NS_ENSURE_SUCCESS(rv, rv);
  mRecord->mWait = kFirstRequestWait;
  return NS_OK;
}

nsresult ConnectionLoop::ReadPrefs() {
  nsIPrefBranch* prefs = mServices.Prefs();
  const nsCString& prefix = mData->mEntry;
  // Checked when the listener opened; a value changed since that the check
  // refuses leaves the listener with the settings it had.
  ListenerSettings settings;
  nsresult rv = ReadListenerSettings(prefs, prefix, settings);
  NS_ENSURE_SUCCESS(rv, rv);
  mRecord->mRealm = settings.realm;
  mRecord->mMaxRequestSize = settings.maxRequestSize;
  mRecord->mAuthDomains = SplitAuthDomains(View(settings.authDomains));
  mRecord->mAuthenticator = std::move(settings.authenticator);
  // pref: <listener>.keepalive.max-requests
  mRecord->mKeepAliveMaxRequests = ReadCountPref(prefs, prefix + ".keepalive.max-requests"_ns);
  // pref: <listener>.keepalive.timeout
  mRecord->mKeepAliveTimeout = int32_t(ReadCountPref(prefs, prefix + ".keepalive.timeout"_ns));
  mRecord->mAuthenticates = mRecord->mAuthenticator != nullptr;
  // pref: <listener>.redirect-root-to
  ReadStringPref(prefs, prefix + ".redirect-root-to"_ns, mRecord->mRedirectRootTo);
  const uint32_t headSeconds = ReadCountPref(prefs, "vemto.webserver.socket-timeout"_ns);
  mHeadSeconds = headSeconds ? headSeconds : kDefaultHeadSeconds;
  mMaxThreads = ReadMaxThreads(prefs);
  return NS_OK;
}

bool ConnectionLoop::GiveBackBuffered() {
  if (!mReader->Buffered()) return true;
  // Refused (the connection failed, or more arrived than a head may hold):
  // the bytes stay with this worker, which reads on.
  if (NS_FAILED(mData->mInputStream->PutBack(mReader->BufferedBytes()))) return false;
  mReader->DropBuffered();
  return true;
}

bool ConnectionLoop::WaitForRequest(bool* aSocketReady) {
  *aSocketReady = false;
  // Bytes of a pipelined request may wait in the buffer; otherwise the
  // socket is asked (a peek, which answers at once when a byte is there).
  if (mReader->Buffered()) return true;
  bool ready = false;
  *aSocketReady = NS_SUCCEEDED(mData->mInputStream->WaitForInput(mRecord->mWait, &ready)) && ready;
  return *aSocketReady;
}

void ConnectionLoop::ReadTlsIdentity() {
  nsCOMPtr<nsIWebserverSSLIdentity> identity = do_QueryInterface(mSecurityInfo);
  if (!identity) return;
  nsAutoCString sessionKey, email;
  if (NS_FAILED(identity->GetIdentity(sessionKey, email))) return;
  mRecord->mTlsSession = true;
  mRecord->mTlsSessionId = sessionKey;
  CopyUTF8toUTF16(email, mRecord->mClientCertEmail);
}

nsresult ConnectionLoop::ReportThread(uint16_t aStatus) {
  return mData->mServer ? mData->mServer->SetThreadStatus(aStatus) : NS_OK;
}

nsresult ConnectionLoop::SetStatus(uint16_t aStatus) {
  return mRecord->mResponse->SetStatus(aStatus);
}

ConnectionLoop::Outcome ConnectionLoop::ServeRequest(bool aSocketReady) {
  // A worker is filed busy when it is handed a connection: only one that
  // was reported waiting has to say that it works again.
  nsresult rv = NS_OK;
  if (std::exchange(mReportedWaiting, false)) {
    rv = ReportThread(nsIWebserver::THREAD_BUSY);
    NS_ENSURE_SUCCESS(rv, (Outcome{true, rv}));
  }

  nsHttpdHeaderParser& parser = mRecord->Parser();
  mSocket->StartHead(mHeadSeconds, aSocketReady);
  mReader->EnableBuffering();
  rv = parser.Parse(mReader, false);
  mReader->DisableBuffering();
  mSocket->EndHead();
  if (NS_SUCCEEDED(rv)) rv = parser.CheckRequestHead();
  if (const uint16_t status = HttpdRefusalStatus(rv)) return ErrorResponse(status);
  // Bytes that are no request end the connection unanswered, but in order:
  // the answers queued before them still reach the client whole, and what
  // else it sends is read and dropped for a while (a reset would destroy
  // them).
  if (NS_FAILED(rv) && parser.HeadRefused()) return {true, NS_OK};
  NS_ENSURE_SUCCESS(rv, (Outcome{true, rv}));
  mRecord->Response().SetHttp10(parser.IsHttp10());

  uint64_t length = 0;
  rv = GetHttpdInputStream(mReader, &parser, getter_AddRefs(mBody), &length,
                           getter_AddRefs(mFramedBody));
  if (rv == NS_ERROR_INVALID_ARG) return ErrorResponse(400);
  if (const uint16_t status = HttpdRefusalStatus(rv)) return ErrorResponse(status);
  if (NS_FAILED(rv)) return ErrorResponse(500);
  mRecord->mBody = mBody;
  mRecord->mBodyLength = length;
  mChunked = length == UINT64_MAX;
  if (length) mSocket->StartBody();
  // A length beside the coding: a reader on the way may have taken the
  // length, and what it took for the next request is not read as one.
  mCloseAfterAnswer = mChunked && parser.FindHeader("content-length"_ns);
  if (ShouldGatherBody(length)) return WaitForBody(uint32_t(length));
  return ServeParsedRequest();
}

bool ConnectionLoop::ShouldGatherBody(uint64_t aLength) {
  // Only a body of a known length that may be held in memory; one that the
  // client sends only once told to go on is not waited for, nor one of a
  // request with an If header: its conditions are judged, and the locks
  // they name held, before its body is read, so that a lock it works
  // under cannot run out while the body comes.
  if (!mData->mCanPark || !aLength || mChunked || aLength > mRecord->mMaxRequestSize ||
      !Header(mRecord, "expect").IsEmpty() || !Header(mRecord, "if").IsEmpty())
    return false;
  if (mReader->Buffered() >= aLength) return false;
  return GiveBackBuffered();
}

ConnectionLoop::Outcome ConnectionLoop::WaitForBody(uint32_t aLength) {
  mData->mBodyBytes = aLength;
  mData->mIdleSeconds = uint32_t(nsHttpdHeadDeadlineStream::kBodyGraceSeconds);
  mData->mBodyRate = uint32_t(nsHttpdHeadDeadlineStream::kBodyMinimumRate);
  mParked = true;
  mBodyAwaited = true;
  return {true, NS_SUCCESS_WEBSERVER_CONNECTION_IDLE};
}

ConnectionLoop::Outcome ConnectionLoop::ServeParsedRequest() {
  nsHttpdHeaderParser& parser = mRecord->Parser();
  if (!HoldWorkerForBody()) {
    // Its client holds its share of the workers with bodies already: it
    // may send this one once one of those has come in. A body that
    // trickles has come in or been cut off for its rate by then, unless
    // it keeps that rate up.
    nsAutoCString retry;
    retry.AppendInt(nsHttpdHeadDeadlineStream::kBodyGraceSeconds);
    mRecord->Response().SetHeader("Retry-After"_ns, retry);
    return ErrorResponse(503);
  }
  nsresult rv = NS_OK;
  bool stop = false;
  Outcome outcome = CheckBody(&stop);
  if (outcome.end) return outcome;
  if (!stop && mRecord->mAuthenticator) {
    outcome = Authenticate(&stop);
    if (outcome.end) return outcome;
  }

  nsAutoCString method;
  parser.GetMethod(method);
  const bool readOnly = method.EqualsLiteral("GET") || method.EqualsLiteral("HEAD");
  if (method.EqualsLiteral("HEAD")) mRecord->Response().SetNoBody(true);
  if (!stop && !readOnly && !PassesSourceTest()) {
    SetStatus(403);
    stop = true;
  }

  if (!stop) {
    if (!Header(mRecord, "content-encoding").IsEmpty()) {
      SetStatus(415);
      stop = true;
    } else {
      if (mRecord->mSession && mRecord->mUserContext)
        mRecord->mUserContext->SetPropertyAsInterface(u"session"_ns, mRecord->mSession);
      outcome = TakeWholeBody();
      if (outcome.end) return outcome;
      DescribeCaller();
      const nsresult dealt = mServices.DealProvider(mRecord);
      // A change is answered once the file system's clock has moved past
      // it: the client's next request finds the entity tags of what it
      // changed offered strong, not weak for the rest of the tick.
      if (MayChangeStorage(method, Header(mRecord, "content-type"))) vemto::WaitPastChangeTick();
      // A body whose framing broke, that ended before its length, or that
      // came too slowly, is the client's fault, whatever the provider made
      // of the failed read.
      if (BodyTooSlow()) {
        mRecord->Response().Reset();
        return ErrorResponse(408);
      }
      if (mFramedBody && NS_FAILED(mFramedBody->Failure())) {
        mRecord->Response().Reset();
        return ErrorResponse(400);
      }
      if (NS_FAILED(dealt)) return ErrorResponse(500);
      if (mRecord->mSession && mRecord->mUserContext) {
        nsAutoString user;
        if (NS_SUCCEEDED(mRecord->mUserContext->GetUserName(user)) && !user.IsEmpty())
          mRecord->mSession->SetPropertyAsAString(u"username"_ns, user);
      }
      MarkCacheClass();
    }
  }

  rv = KeepSession();
  NS_ENSURE_SUCCESS(rv, (Outcome{true, rv}));
  bool close = false;
  rv = SendResponse(&close);
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
    mAnswerStopped = stop;
    mAnswerCloses = close;
    return WaitForClientToRead();
  }
  NS_ENSURE_SUCCESS(rv, (Outcome{true, rv}));
  return AfterAnswer(stop, close);
}

bool ConnectionLoop::HoldWorkerForBody() {
  if (!mChunked) {
    const uint64_t length = mRecord->mBodyLength;
    uint64_t here = mReader->Buffered();
    if (here < length) {
      uint64_t arrived = 0;
      if (NS_SUCCEEDED(mData->mInputStream->Available(&arrived))) here += arrived;
    }
    if (here >= length) return true;
  }
  mozilla::net::NetAddr peer{};
  if (!mData->mTransport || NS_FAILED(mData->mTransport->GetPeerAddr(&peer))) return true;
  return mBodyHold.Take(ClientAddressOf(peer), BodyWorkerLimit::LimitFor(mMaxThreads));
}

ConnectionLoop::Outcome ConnectionLoop::WaitForClientToRead() {
  mData->mIdleSeconds = mHeadSeconds;
  mData->mWaitForOutput = true;
  mParked = true;
  mAnswerLeft = true;
  return {true, NS_SUCCESS_WEBSERVER_CONNECTION_IDLE};
}

ConnectionLoop::Outcome ConnectionLoop::AfterAnswer(bool aStop, bool aClose) {
  nsresult rv = NS_OK;
  if (!aStop && mRecord->mSession) {
    rv = mServices.SessionManager()->AddSession(mRecord->mSession);
    NS_ENSURE_SUCCESS(rv, (Outcome{true, rv}));
  }
  rv = DiscardBody();
  mSocket->EndBody();
  NS_ENSURE_SUCCESS(rv, (Outcome{true, rv}));
  // The rest of a refused body may still come: the server's close waits for
  // the client to read the answer, off this worker.
  if (mCloseAfterAnswer || aClose) return {true, NS_OK};
  mRecord->mSession = nullptr;
  mRecord->mUserContext = nullptr;
  // Waiting for the next request without a worker is no worker's status.
  if (!mData->mCanPark) {
    rv = ReportThread(nsIWebserver::THREAD_WAITING);
    NS_ENSURE_SUCCESS(rv, (Outcome{true, rv}));
    mReportedWaiting = true;
  }
  return {false, NS_OK};
}

ConnectionLoop::Outcome ConnectionLoop::CheckBody(bool* aStop) {
  nsAutoCString method;
  nsresult rv = mRecord->mHeader->GetMethod(method);
  if (NS_FAILED(rv)) return ErrorResponse(500);
  const nsCString& contentType = Header(mRecord, "content-type");
  const bool chunked = mRecord->Parser().FindHeader("transfer-encoding"_ns) != nullptr;
  const BodyVerdict verdict = vemto::httpengine::CheckBody(
      {View(method), View(contentType), chunked, mRecord->mBodyLength, mRecord->mMaxRequestSize});
  switch (verdict) {
    case BodyVerdict::Accept:
      return {false, NS_OK};
    case BodyVerdict::ReadWholeBeforeActing:
      // Read once nothing refuses the request, before its provider acts.
      mTakeWholeBody = true;
      return {false, NS_OK};
    case BodyVerdict::LengthRequired:
      *aStop = true;
      if (NS_FAILED(SetStatus(411))) return ErrorResponse(500);
      return {false, NS_OK};
    case BodyVerdict::PayloadTooLarge:
      *aStop = true;
      if (NS_FAILED(SetStatus(413))) return ErrorResponse(500);
      return {false, NS_OK};
    case BodyVerdict::ReadChunkedWithinLimit:
      break;
  }
  // A chunked body would otherwise reach the provider whatever its size:
  // it is read here, one byte past the limit at most.
  return ReadBodyIntoMemory(uint64_t(mRecord->mMaxRequestSize) + 1);
}

ConnectionLoop::Outcome ConnectionLoop::ReadBodyIntoMemory(uint64_t aLimit) {
  nsAutoCString text;
  char buffer[4096];
  while (text.Length() < aLimit) {
    uint32_t read = 0;
    const nsresult rv = mBody->Read(
        buffer, uint32_t(std::min<uint64_t>(sizeof buffer, aLimit - text.Length())), &read);
    if (NS_FAILED(rv)) {
      mRecord->Response().Reset();
      return ErrorResponse(BodyTooSlow() ? 408 : 400);
    }
    if (!read) break;
    text.Append(buffer, read);
  }
  if (text.Length() > mRecord->mMaxRequestSize) {
    // The rest of the body is left unread: the connection cannot go on.
    return ErrorResponse(413);
  }
  if (NS_FAILED(NS_NewCStringInputStreamImpl(getter_AddRefs(mBody), text)))
    return ErrorResponse(500);
  mRecord->mBody = mBody;
  mRecord->mBodyLength = text.Length();
  return {false, NS_OK};
}

ConnectionLoop::Outcome ConnectionLoop::TakeWholeBody() {
  if (!std::exchange(mTakeWholeBody, false)) return {false, NS_OK};
  // The client that waits to be told to go on is told now: nothing has
  // refused the request before its provider.
  if (!mRecord->Parser().IsHttp10() && Header(mRecord, "expect").EqualsLiteral("100-continue") &&
      NS_FAILED(mRecord->Response().Send100Continue()))
    return {true, NS_OK};
  // One buffer of the declared size, which the stream takes over: the body
  // is held once, neither copied nor grown as it comes.
  const uint64_t length = mRecord->mBodyLength;
  if (length > uint64_t(INT32_MAX)) return ErrorResponse(413);
  char* bytes = static_cast<char*>(NS_Alloc(size_t(length)));
  if (!bytes) return ErrorResponse(500);
  uint64_t done = 0;
  while (done < length) {
    uint32_t read = 0;
    const nsresult rv = mBody->Read(bytes + done, uint32_t(length - done), &read);
    if (NS_FAILED(rv) || !read) {
      NS_Free(bytes);
      mRecord->Response().Reset();
      return ErrorResponse(BodyTooSlow() ? 408 : 400);
    }
    done += read;
  }
  nsCOMPtr<nsIInputStream> whole;
  if (NS_FAILED(NS_NewByteInputStream(getter_AddRefs(whole), bytes, int32_t(length),
                                      NS_ASSIGNMENT_ADOPT))) {
    NS_Free(bytes);
    return ErrorResponse(500);
  }
  mBody = whole;
  mRecord->mBody = mBody;
  return {false, NS_OK};
}

nsresult ConnectionLoop::FindSession() {
  nsIWebserverSessionManager* sessions = mServices.SessionManager();
  if (mRecord->mTlsSession) {
    mRecord->mSessionId = mRecord->mTlsSessionId;
    sessions->GetSession(mRecord->mSessionId, getter_AddRefs(mRecord->mSession));
    return NS_OK;
  }
  const nsCString& cookies = Header(mRecord, "cookie");
  if (auto value = CookieValue(View(cookies), "session");
      value && !value->empty() && *value != "none") {
    mRecord->mSessionId.Assign(value->data(), uint32_t(value->size()));
    if (NS_SUCCEEDED(sessions->GetSession(mRecord->mSessionId, getter_AddRefs(mRecord->mSession))))
      mRecord->mSessionFromCookie = true;
    else
      mRecord->mSessionId.Truncate();
  }
  if (!mRecord->mSession) {
    nsresult rv = mRecord->mAuthenticator->GetSessionId(mRecord->mHeader, mRecord->mSessionId);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!mRecord->mSessionId.IsEmpty())
      sessions->GetSession(mRecord->mSessionId, getter_AddRefs(mRecord->mSession));
  }
  return NS_OK;
}

ConnectionLoop::Outcome ConnectionLoop::Authenticate(bool* aStop) {
  nsAutoString widePath;
  mRecord->mHeader->GetPath(widePath);
  const NS_ConvertUTF16toUTF8 path(widePath);
  const nsCString* domain = MatchAuthDomain(mRecord->mAuthDomains, View(path));
  if (!domain) return {false, NS_OK};
  if (NS_FAILED(FindSession())) return ErrorResponse(500);
  mRecord->mAuthDomain = *domain;

  nsAutoCString cpath;
  mRecord->mHeader->GetCPath(cpath);
  if (cpath.EqualsLiteral("/favicon.ico")) return {false, NS_OK};
  if (StringEndsWith(cpath, "/logout"_ns)) {
    if (mRecord->mSession) {
      mServices.SessionManager()->RemoveSession(mRecord->mSession);
      if (mRecord->mSessionFromCookie) {
        nsAutoCString sessionDomain;
        if (NS_SUCCEEDED(mRecord->mSession->GetPropertyAsACString(u"authenticationDomain"_ns,
                                                                  sessionDomain)) &&
            !sessionDomain.IsEmpty())
          mRecord->mAuthDomain = sessionDomain;
        mRecord->WriteSessionCookie(mRecord->mAuthDomain, true);
      }
      // The session is over: nothing may re-register it.
      mRecord->mSession = nullptr;
    }
    *aStop = true;
    SetStatus(401);
    return {false, NS_OK};
  }

  bool hasQuery = false;
  if (NS_SUCCEEDED(mRecord->mHeader->HasQuery(&hasQuery)) && hasQuery) {
    nsAutoCString query;
    mRecord->mHeader->GetCQuery(query);
    const auto token = QueryParameter(View(query), "unique_token");
    const auto opaque = QueryParameter(View(query), "opaque");
    const nsCID kTokensCID = NS_WEBSERVERUNIQUETOKENSMANAGER_CID;
    nsCOMPtr<nsIWebserverUniqueTokensChecker> checker;
    if (token && opaque) checker = do_GetService(kTokensCID);
    if (checker) {
      checker->CheckToken(nsDependentCSubstring(token->data(), uint32_t(token->size())), cpath,
                          nsDependentCSubstring(opaque->data(), uint32_t(opaque->size())),
                          getter_AddRefs(mRecord->mUserContext));
      if (mRecord->mUserContext) {
        mRecord->mSession = nullptr;
        mRecord->mUserContext->GetPropertyAsInterface(
            u"session"_ns, NS_GET_IID(nsIWebserverSession), getter_AddRefs(mRecord->mSession));
        return {false, NS_OK};
      }
    }
  }

  nsresult rv = mRecord->mAuthenticator->Authenticate(mRecord);
  if (NS_FAILED(rv)) {
    // What is spent comes back: the client may ask again later.
    if (rv == NS_ERROR_RESOURCES_SPENT) mRecord->Response().SetRetryAfter();
    return ErrorResponse(StatusOfAuthenticatorFailure(rv));
  }
  if (!mRecord->mUserContext) {
    *aStop = true;
    if (!mRecord->Response().Status()) SetStatus(401);
  }
  return {false, NS_OK};
}

bool ConnectionLoop::PassesSourceTest() {
  const nsCString& host = Header(mRecord, "host");
  const nsCString& referer = Header(mRecord, "referer");
  if (!referer.IsEmpty() && !SourceMatchesHost(View(referer), View(host))) return false;
  return OriginIsOwn(View(Header(mRecord, "origin")), View(host));
}

void ConnectionLoop::MarkCacheClass() {
  nsHttpdResponse& response = mRecord->Response();
  const uint16_t status = response.Status();
  if (status != 0 && status != 200 && status != 304) return;
  nsAutoCString method, cpath;
  mRecord->mHeader->GetMethod(method);
  if (!method.EqualsLiteral("GET") && !method.EqualsLiteral("HEAD")) return;
  // What a user was allowed to see is nobody else's to keep.
  if (!mRecord->mSessionCreated && !mRecord->mUserContext) response.SetPublic(true);
  mRecord->mHeader->GetCPath(cpath);
  if (cpath.EqualsLiteral("/favicon.ico")) {
    response.SetImmutable(true);
    return;
  }
  if (mRecord->mUserContext && !response.IsCacheable()) return;
  if (IsVersionedName(View(cpath))) {
    response.SetImmutable(true);
    return;
  }
  bool hasQuery = false;
  nsAutoCString query;
  mRecord->mHeader->GetCQuery(query);
  if (!cpath.IsEmpty() && cpath.Last() != '/' &&
      NS_SUCCEEDED(mRecord->mHeader->HasQuery(&hasQuery)) && hasQuery &&
      IsVersionQuery(View(query)))
    response.SetImmutable(true);
}

void ConnectionLoop::DescribeCaller() {
  nsIWebserverContext* context = mRecord->mUserContext;
  if (!context) return;
  mozilla::net::NetAddr peer{};
  char text[INET6_ADDRSTRLEN] = "";
  if (mData->mTransport && NS_SUCCEEDED(mData->mTransport->GetPeerAddr(&peer))) {
    if (peer.raw.family == mozilla::net::kNetAddrFamilyInet6)
      inet_ntop(AF_INET6, peer.inet6.ip, text, sizeof text);
    else if (peer.raw.family == mozilla::net::kNetAddrFamilyInet)
      inet_ntop(AF_INET, &peer.inet.ip, text, sizeof text);
  }
  (void)context->SetPropertyAsACString(nsDependentString(NS_WEBSERVERCONTEXT_CALLER_ADDRESS),
                                       nsDependentCString(text));
  if (mRecord->mBodyLength != UINT64_MAX)
    (void)context->SetPropertyAsUint64(nsDependentString(NS_WEBSERVERCONTEXT_REQUEST_SIZE),
                                       mRecord->mBodyLength);
}

nsresult ConnectionLoop::KeepSession() {
  nsIWebserverSessionManager* sessions = mServices.SessionManager();
  if (mRecord->mSessionCreated) {
    if (!mRecord->mSession &&
        NS_FAILED(sessions->GetSession(mRecord->mSessionId, getter_AddRefs(mRecord->mSession)))) {
      nsresult rv = sessions->CreateSession(mRecord->mSessionId, getter_AddRefs(mRecord->mSession));
      NS_ENSURE_SUCCESS(rv, rv);
      if (mRecord->mUserContext)
        mRecord->mUserContext->SetPropertyAsInterface(u"session"_ns, mRecord->mSession);
    }
    mRecord->WriteSessionCookie(mRecord->mAuthDomain, false);
  }
  if (mRecord->mSession && !mRecord->mAuthDomain.IsEmpty()) {
    uint16_t timeout = 0;
    if (NS_SUCCEEDED(sessions->GetSessionTimeout(&timeout))) {
      nsAutoCString text("Second-"_ns);
      text.AppendInt(timeout);
      mRecord->mResponse->SetHeader("X-SESSION-TIMEOUT"_ns, text);
    }
    nsresult rv =
        mRecord->mSession->SetPropertyAsACString(u"authenticationDomain"_ns, mRecord->mAuthDomain);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ConnectionLoop::SendResponse(bool* aClose) {
  nsHttpdResponse& response = mRecord->Response();
  *aClose = mCloseAfterAnswer || (response.FindHeader("Connection"_ns) &&
                                  response.FindHeader("Connection"_ns)->EqualsLiteral("close"));
  const bool http10 = mRecord->Parser().IsHttp10();
  nsresult rv = NS_OK;
  // An HTTP/1.0 client knows no interim answer.
  if (!http10 && Header(mRecord, "expect").EqualsLiteral("100-continue")) {
    if (response.Status() > 399) {
      *aClose = true;
    } else {
      rv = response.Send100Continue();
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  if (!*aClose) {
    // A connection that waits without a worker costs the pool nothing: its
    // keep-alive does not depend on the load (the server bounds how many
    // wait, and closes the rest).
    uint16_t load = 0;
    if (mData->mServer && !mData->mCanPark) {
      rv = mData->mServer->GetLoadPercent(&load);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    ++mRecord->mRequestsServed;
    mRecord->mWait = uint32_t(mRecord->mKeepAliveTimeout);
    const nsCString& connection = Header(mRecord, "connection");
    // HTTP/1.0 closes after each answer unless the client asks otherwise.
    const bool clientKeeps =
        http10 ? ContainsToken(connection, "keep-alive") : !ContainsToken(connection, "close");
    const bool stayOpen = mRecord->mRequestsServed < mRecord->mKeepAliveMaxRequests &&
                          mRecord->mKeepAliveTimeout != 0 && load <= 80 && clientKeeps;
    if (stayOpen) {
      response.SetHeader("Connection"_ns, "Keep-Alive"_ns);
      if (load > 50) mRecord->mWait >>= 1;
      nsAutoCString keepAlive("timeout="_ns);
      keepAlive.AppendInt(mRecord->mWait);
      keepAlive.Append(",max="_ns);
      keepAlive.AppendInt(mRecord->mKeepAliveMaxRequests - mRecord->mRequestsServed);
      response.SetHeader("Keep-Alive"_ns, keepAlive);
    } else {
      *aClose = true;
    }
  }
  if (*aClose) response.SetHeader("Connection"_ns, "close"_ns);
  if (!response.HasHeader("Content-Encoding"_ns) &&
      AcceptsCoding(View(Header(mRecord, "accept-encoding")), "gzip"))
    response.SetCompress(true);
  // A client slow to take a long answer is waited for without a worker.
  response.SetMayWaitForOutput(mData->mCanPark);
  rv = response.SendResponse();
  response.SetMayWaitForOutput(false);
  // An HTTP/1.0 answer of unknown length ends where the connection does.
  if (response.EndedByClose()) *aClose = true;
  return rv;
}

nsresult ConnectionLoop::DiscardBody() {
  if (!mBody || !mRecord->mBodyLength) return NS_OK;
  const uint64_t total =
      mRecord->mBodyLength == UINT64_MAX ? NS_STREAM_WHOLE : mRecord->mBodyLength;
  char scratch[4096];
  uint64_t done = 0;
  return NS_WorkWithStream(
      [&](uint32_t aMax, uint32_t* aMoved) {
        return mBody->Read(scratch, std::min<uint32_t>(aMax, sizeof scratch), aMoved);
      },
      total, &done);
}

ConnectionLoop::Outcome ConnectionLoop::ErrorResponse(uint16_t aStatus) {
  nsHttpdResponse& response = mRecord->Response();
  response.SetHeader("Connection"_ns, "close"_ns);
  if (!response.Status()) response.SetStatus(aStatus);
  nsresult rv = response.SendResponse();
  mSocket->EndBody();
  if (NS_FAILED(rv)) return {true, rv};
  // Request bytes may still be unread: the server's orderly close takes
  // them in while the client reads the answer, without holding a worker.
  return {true, NS_OK};
}

}  // namespace vemto::httpengine
