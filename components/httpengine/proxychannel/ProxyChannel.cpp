#include "proxy/ProxyChannel.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Log4Sequence.h"
#include "files/HeaderText.h"
#include "proxy/ProxyHeadLines.h"
#include "vemto/Clock.h"

namespace vemto::httpengine {

namespace {

// Body bytes that may wait for the client: beyond them the transfer pauses,
// so a slow reader holds back the target instead of filling memory.
constexpr size_t kWaitingBodyMax = 3 * 16384;
// The longest single wait for socket activity; the time-out is checked
// between waits.
constexpr int64_t kPollSliceMs = 250;
constexpr long kMaxRedirects = 10;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsCertificateFailure(CURLcode aCode) {
  return aCode == CURLE_PEER_FAILED_VERIFICATION || aCode == CURLE_SSL_CONNECT_ERROR ||
         aCode == CURLE_SSL_CERTPROBLEM || aCode == CURLE_SSL_ISSUER_ERROR ||
         aCode == CURLE_SSL_PINNEDPUBKEYNOTMATCH || aCode == CURLE_SSL_INVALIDCERTSTATUS;
}

// The host part of a URL, without IPv6 brackets; empty when it has none.
std::string HostOf(const char* aUrl) {
  std::string host;
  CURLU* url = curl_url();
  if (!url) return host;
  char* part = nullptr;
  if (curl_url_set(url, CURLUPART_URL, aUrl, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
    host = part;
    curl_free(part);
  }
  curl_url_cleanup(url);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

class CurlChannel final : public ProxyChannel {
 public:
  explicit CurlChannel(ProxyRequest aRequest) : mRequest(std::move(aRequest)) {}
  ~CurlChannel() override {
    if (mMulti && mEasy) curl_multi_remove_handle(mMulti, mEasy);
    if (mEasy) curl_easy_cleanup(mEasy);
    if (mMulti) curl_multi_cleanup(mMulti);
    curl_slist_free_all(mHeaders);
  }

  // False when libcurl cannot be set up at all.
  bool Start();

  ProxyOutcome AwaitHead(ProxyHead* aHead) override;
  bool MayHaveBody() override { return !(mDone && mResult == CURLE_OK && Waiting() == 0); }
  nsresult ReadBody(char* aDest, uint32_t aCount, uint32_t* aRead) override;

 private:
  static size_t OnHeader(char* aText, size_t aSize, size_t aCount, void* aSelf);
  static size_t OnData(char* aData, size_t aSize, size_t aCount, void* aSelf);
  static int OnProgress(void* aSelf, curl_off_t, curl_off_t aDownloaded, curl_off_t,
                        curl_off_t aUploaded);
  static curl_socket_t OnOpenSocket(void* aSelf, curlsocktype aPurpose, curl_sockaddr* aAddress);
  static int OnConnected(void* aSelf, char* aPeer, char* aLocal, int aPeerPort, int aLocalPort);

  bool Configure();
  void AddHeader(const std::string& aLine);
  // Drives the transfer until `aSatisfied` holds, it ends, or the target is
  // silent for the time-out (then it ends as timed out).
  template <typename Condition>
  void Pump(Condition aSatisfied);
  void CollectEnd();
  void End(CURLcode aResult);
  void LogFailure();
  void Progressed() { mSilentMs = 0; }
  // Waits for the transfer's sockets, at most `aMs`; the wait counts as the
  // target's silence unless one of them stirred.
  void Wait(int64_t aMs);
  size_t Waiting() const { return mBody.size() - mBodyRead; }
  // How long the transfer may still take: until the head's deadline while
  // the head is to come, then until the whole answer's.
  int64_t DeadlineLeftMs() const;
  // Whether the caller went, asked at most once a poll slice.
  bool CallerGone();

  ProxyRequest mRequest;
  CURL* mEasy = nullptr;
  CURLM* mMulti = nullptr;
  curl_slist* mHeaders = nullptr;
  bool mBadTarget = false;

  ProxyHead mHead;  // of the answer being read; final once mHeadIn
  bool mHeadIn = false;
  std::string mBody;  // body bytes not yet handed out start at mBodyRead
  size_t mBodyRead = 0;
  bool mPaused = false;

  bool mDone = false;
  CURLcode mResult = CURLE_OK;
  bool mRefused = false;
  bool mFailureLogged = false;
  // How long the target has been silent: only the time spent waiting for
  // its sockets with none of them stirring. The work of this process in
  // between (loading the certificate store, computing a handshake, a busy
  // machine not running it) is not the target's silence.
  int64_t mSilentMs = 0;
  curl_off_t mDownloaded = 0;
  curl_off_t mUploaded = 0;
  int64_t mStartMs = 0;
  int64_t mCallerAskedMs = 0;
  char mError[CURL_ERROR_SIZE] = {};
};

size_t CurlChannel::OnHeader(char* aText, size_t aSize, size_t aCount, void* aSelf) {
  auto* self = static_cast<CurlChannel*>(aSelf);
  const size_t total = aSize * aCount;
  self->Progressed();
  if (self->mHeadIn) return total;  // trailers
  if (ReadProxyHeadLine(std::string_view(aText, total), self->mHead) == HeadLine::End &&
      IsFinalAnswer(self->mHead))
    self->mHeadIn = true;
  return total;
}

size_t CurlChannel::OnData(char* aData, size_t aSize, size_t aCount, void* aSelf) {
  auto* self = static_cast<CurlChannel*>(aSelf);
  const size_t total = aSize * aCount;
  self->mHeadIn = true;
  if (self->Waiting() >= kWaitingBodyMax) {
    // libcurl keeps these bytes and offers them again after the resume.
    self->mPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (self->mBodyRead == self->mBody.size()) {
    self->mBody.clear();
    self->mBodyRead = 0;
  } else if (self->mBodyRead >= kWaitingBodyMax) {
    self->mBody.erase(0, self->mBodyRead);
    self->mBodyRead = 0;
  }
  self->mBody.append(aData, total);
  self->Progressed();
  return total;
}

int CurlChannel::OnProgress(void* aSelf, curl_off_t, curl_off_t aDownloaded, curl_off_t,
                            curl_off_t aUploaded) {
  auto* self = static_cast<CurlChannel*>(aSelf);
  if (aDownloaded != self->mDownloaded || aUploaded != self->mUploaded) {
    self->mDownloaded = aDownloaded;
    self->mUploaded = aUploaded;
    self->Progressed();
  }
  return 0;
}

curl_socket_t CurlChannel::OnOpenSocket(void* aSelf, curlsocktype aPurpose,
                                        curl_sockaddr* aAddress) {
  auto* self = static_cast<CurlChannel*>(aSelf);
  if (aPurpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  // Checked here, at every connection, so that neither a redirect nor a
  // name that resolves differently the second time slips past the check.
  char* url = nullptr;
  curl_easy_getinfo(self->mEasy, CURLINFO_EFFECTIVE_URL, &url);
  const std::string host = HostOf(url ? url : "");
  if (!self->mRequest.mayConnect || !self->mRequest.mayConnect(host, &aAddress->addr)) {
    self->mRefused = true;
    return CURL_SOCKET_BAD;
  }
  return socket(aAddress->family, aAddress->socktype | SOCK_CLOEXEC, aAddress->protocol);
}

int CurlChannel::OnConnected(void* aSelf, char* aPeer, char* aLocal, int, int) {
  auto* self = static_cast<CurlChannel*>(aSelf);
  // The connected socket's ends tell where the connection really went: a
  // route may take an address of no interface to the device itself.
  char* url = nullptr;
  curl_easy_getinfo(self->mEasy, CURLINFO_EFFECTIVE_URL, &url);
  if (!aPeer || !aLocal || !self->mRequest.mayUseConnection ||
      !self->mRequest.mayUseConnection(HostOf(url ? url : ""), aLocal, aPeer)) {
    self->mRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

void CurlChannel::AddHeader(const std::string& aLine) {
  if (curl_slist* list = curl_slist_append(mHeaders, aLine.c_str())) mHeaders = list;
}

bool CurlChannel::Configure() {
  bool ok = true;
  auto set = [&](CURLoption aOption, auto aValue) {
    ok = ok && curl_easy_setopt(mEasy, aOption, aValue) == CURLE_OK;
  };
  set(CURLOPT_URL, mRequest.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  // A proxy named in the environment would be connected to unchecked.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOSIGNAL, 1L);
  // HTTP/1.1 keeps the status text that the answer forwards.
  set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_ERRORBUFFER, mError);
  set(CURLOPT_HEADERFUNCTION, &CurlChannel::OnHeader);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &CurlChannel::OnData);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_XFERINFOFUNCTION, &CurlChannel::OnProgress);
  set(CURLOPT_XFERINFODATA, this);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_OPENSOCKETFUNCTION, &CurlChannel::OnOpenSocket);
  set(CURLOPT_OPENSOCKETDATA, this);
  set(CURLOPT_PREREQFUNCTION, &CurlChannel::OnConnected);
  set(CURLOPT_PREREQDATA, this);
  if (!mRequest.userName.empty() || !mRequest.password.empty()) {
    // Two schemes allowed: libcurl asks without credentials first and
    // answers only the target's challenge. These are this request's own.
    set(CURLOPT_USERNAME, mRequest.userName.c_str());
    set(CURLOPT_PASSWORD, mRequest.password.c_str());
    set(CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  }

  // The client's body is whole in memory: no interim answer to wait for.
  AddHeader("Expect:");
  bool typed = false;
  for (const std::string& line : mRequest.headers) {
    typed = typed || EqualsIgnoringCase(std::string_view(line).substr(0, 13), "content-type:");
    AddHeader(line);
  }
  // Without a type of the client's, none is made up.
  if (!typed) AddHeader("Content-Type:");
  set(CURLOPT_HTTPHEADER, mHeaders);

  const std::string& method = mRequest.method;
  if (mRequest.hasBody) {
    set(CURLOPT_POSTFIELDS, mRequest.body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(mRequest.body.size()));
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    set(CURLOPT_POSTFIELDS, "");
    set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
  } else {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  return ok;
}

bool CurlChannel::Start() {
  InitCurlOnce();
  mStartMs = mCallerAskedMs = vemto::clock::MonotonicMilliseconds();
  mEasy = curl_easy_init();
  mMulti = curl_multi_init();
  if (!mEasy || !mMulti) return false;
  // libcurl reads the URL only when the transfer starts: parsed here, a URL
  // it would refuse is the client's mistake, not the target's failure.
  CURLU* url = curl_url();
  if (!url) return false;
  mBadTarget = curl_url_set(url, CURLUPART_URL, mRequest.url.c_str(), 0) != CURLUE_OK;
  curl_url_cleanup(url);
  if (mBadTarget) return true;
  if (!Configure()) return false;
  return curl_multi_add_handle(mMulti, mEasy) == CURLM_OK;
}

void CurlChannel::End(CURLcode aResult) {
  mDone = true;
  mResult = aResult;
  // An answer that ended without a body byte still gave its head.
  if (!mHeadIn && aResult == CURLE_OK && mHead.status != 0) mHeadIn = true;
}

void CurlChannel::CollectEnd() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(mMulti, &left)) {
    if (message->msg == CURLMSG_DONE) End(message->data.result);
  }
}

void CurlChannel::Wait(int64_t aMs) {
  const int64_t start = vemto::clock::MonotonicMilliseconds();
  int stirred = 0;
  const CURLMcode code = curl_multi_poll(mMulti, nullptr, 0, int(aMs), &stirred);
  if (code == CURLM_OK && stirred > 0) {
    Progressed();
    return;
  }
  // Nothing came while it waited; counted at most as asked, since this
  // thread may run late after the wait, and bytes may come meanwhile. (A
  // wait that failed counts whole, so that the time-out still ends the
  // transfer.)
  const int64_t waited = vemto::clock::MonotonicMilliseconds() - start;
  mSilentMs += code == CURLM_OK ? std::min(waited, aMs) : aMs;
}

int64_t CurlChannel::DeadlineLeftMs() const {
  const uint32_t seconds = mHeadIn ? mRequest.wholeSeconds : mRequest.headSeconds;
  return mStartMs + int64_t(seconds) * 1000 - vemto::clock::MonotonicMilliseconds();
}

bool CurlChannel::CallerGone() {
  if (!mRequest.callerGone) return false;
  const int64_t now = vemto::clock::MonotonicMilliseconds();
  if (now - mCallerAskedMs < kPollSliceMs) return false;
  mCallerAskedMs = now;
  return mRequest.callerGone();
}

template <typename Condition>
void CurlChannel::Pump(Condition aSatisfied) {
  // Time spent waiting for the client does not count against the target.
  Progressed();
  const int64_t limit = int64_t(mRequest.timeoutSeconds) * 1000;
  while (!mDone && !aSatisfied()) {
    int running = 0;
    if (curl_multi_perform(mMulti, &running) != CURLM_OK) {
      End(CURLE_FAILED_INIT);
      break;
    }
    CollectEnd();
    if (mDone || aSatisfied()) break;
    if (mSilentMs >= limit) {
      snprintf(mError, sizeof mError, "no progress for %u seconds", mRequest.timeoutSeconds);
      End(CURLE_OPERATION_TIMEDOUT);
      break;
    }
    const int64_t left = DeadlineLeftMs();
    if (left <= 0) {
      snprintf(mError, sizeof mError, "no %s within %u seconds", mHeadIn ? "whole answer" : "head",
               mHeadIn ? mRequest.wholeSeconds : mRequest.headSeconds);
      End(CURLE_OPERATION_TIMEDOUT);
      break;
    }
    if (CallerGone()) {
      snprintf(mError, sizeof mError, "the caller went");
      End(CURLE_ABORTED_BY_CALLBACK);
      break;
    }
    Wait(std::min({kPollSliceMs, limit - mSilentMs, left}));
  }
}

void CurlChannel::LogFailure() {
  if (mFailureLogged) return;
  mFailureLogged = true;
  char* url = nullptr;
  curl_easy_getinfo(mEasy, CURLINFO_EFFECTIVE_URL, &url);
  const std::string host = HostOf(url ? url : "");
  if (IsCertificateFailure(mResult)) {
    nsCOMPtr<nsILog4Logger> debug = vemto::logservice::GetLogger("debug");
    LOG4_WARN(debug, "certificate problem with server %s", host.c_str());
  }
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("httpd");
  LOG4_WARN(logger, "forwarding to %s failed: %s", host.c_str(),
            mRefused    ? "address not allowed"
            : mError[0] ? mError
                        : curl_easy_strerror(mResult));
}

ProxyOutcome CurlChannel::AwaitHead(ProxyHead* aHead) {
  if (mBadTarget) return ProxyOutcome::BadTarget;
  Pump([this] { return mHeadIn; });
  if (mHeadIn) {
    *aHead = mHead;
    if (mDone && mResult != CURLE_OK) LogFailure();
    return ProxyOutcome::Answered;
  }
  if (!mDone) End(CURLE_FAILED_INIT);  // cannot happen: Pump ends only so
  LogFailure();
  return mRefused ? ProxyOutcome::Refused : ProxyOutcome::Failed;
}

nsresult CurlChannel::ReadBody(char* aDest, uint32_t aCount, uint32_t* aRead) {
  *aRead = 0;
  if (aCount == 0) return NS_OK;
  while (Waiting() == 0) {
    if (mPaused) {
      mPaused = false;
      if (curl_easy_pause(mEasy, CURLPAUSE_CONT) != CURLE_OK) End(CURLE_RECV_ERROR);
      continue;
    }
    if (mDone) {
      if (mResult == CURLE_OK) return NS_OK;
      LogFailure();
      return NS_ERROR_NET_INTERRUPT;
    }
    Pump([this] { return Waiting() > 0 || mPaused; });
  }
  const size_t count = std::min<size_t>(aCount, Waiting());
  std::memcpy(aDest, mBody.data() + mBodyRead, count);
  mBodyRead += count;
  *aRead = uint32_t(count);
  return NS_OK;
}

}  // namespace

}  // namespace vemto::httpengine

// The one entry point of this library, found by name when the proxy is
// first used; null when the transfer could not be started.
extern "C" __attribute__((visibility("default"))) vemto::httpengine::ProxyChannel*
vemto_httpengine_open_proxy_channel(vemto::httpengine::ProxyRequest* aRequest) {
  auto channel = std::make_unique<vemto::httpengine::CurlChannel>(std::move(*aRequest));
  if (!channel->Start()) return nullptr;
  return channel.release();
}
