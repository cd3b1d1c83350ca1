#include "parser/nsHttpdHeaderParser.h"

#include <algorithm>
#include <charconv>

#include "Log4Sequence.h"
#include "nsEscape.h"
#include "nsReadableUtils.h"
#include "parser/RequestPath.h"

namespace {

// What a part's header block is read after, so that it goes through the
// same grammar as a request head.
constexpr std::string_view kPartRequestLine = "GET / HTTP/1.1\r\n";

std::string_view TrimBlanks(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::string LowerCaseASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

void LogHeadWarning(const char* file, const char* function, int line, const std::string& text) {
  vemto::logservice::WarnCheckFailed(file, function, line, text.c_str());
}

}  // namespace

NS_IMPL_ISUPPORTS(nsHttpdHeaderParser, nsIHttpdHeader)

nsHttpdHeaderParser::nsHttpdHeaderParser() : mGrammar(*this) {
  mHeaders.max_load_factor(1.0f);
  mHeaders.reserve(10);
}

void nsHttpdHeaderParser::Reset() {
  mMethod.Truncate();
  mRequestLineMethod.Truncate();
  mNormalisedPath.Truncate();
  mPath.Truncate();
  mQuery.Truncate();
  mRawQuery.Truncate();
  mHasQuery = false;
  mContentLengthDisagrees = false;
  mVersionMajor = mVersionMinor = 1;
  mHostLines = 0;
  mTargetAuthority.Truncate();
  mAbsoluteTarget = false;
  mStatus = NS_OK;
  mGrammar.Reset();
  mHeaders.clear();
}

nsresult nsHttpdHeaderParser::Parse(nsIInputStream* aStream, bool aHeadersOnly) {
  NS_ENSURE_ARG_POINTER(aStream);
  mGrammar.Reset();
  if (aHeadersOnly)
    for (char c : kPartRequestLine) mGrammar.Feed(uint8_t(c));
  ReadHead(aStream);
  using Progress = vemto::httpengine::HeadGrammar::Progress;
  if (mGrammar.State() == Progress::Refused) {
    LogHeadWarning(__FILE__, __PRETTY_FUNCTION__, __LINE__, mGrammar.Message());
    Fail(mGrammar.BlankBeforeColon() ? NS_ERROR_HTTPD_BAD_REQUEST : NS_ERROR_FAILURE);
  }
  return mStatus;
}

nsresult nsHttpdHeaderParser::CheckRequestHead() {
  if (mVersionMajor != 1) {
    LogHeadWarning(__FILE__, __PRETTY_FUNCTION__, __LINE__, "protocol version not supported");
    return NS_ERROR_HTTPD_VERSION_NOT_SUPPORTED;
  }
  // Two Host lines, or none from a client that must send one, leave open
  // which site is meant: whatever reads the first one and whatever reads
  // the last one would disagree.
  if (mHostLines > 1 || (mHostLines == 0 && !IsHttp10())) {
    LogHeadWarning(__FILE__, __PRETTY_FUNCTION__, __LINE__, "missing or repeated Host");
    return NS_ERROR_HTTPD_BAD_REQUEST;
  }
  const NS_ConvertUTF16toUTF8 path(mPath);
  const std::string_view text(path.get(), path.Length());
  bool nameTooLong = false;
  for (size_t start = 0; start < text.size() && !nameTooLong;) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    nameTooLong = slash - start > kMaxNameSize;
    start = slash + 1;
  }
  if (nameTooLong || text.size() > kMaxPathSize) {
    LogHeadWarning(__FILE__, __PRETTY_FUNCTION__, __LINE__, "path too long");
    return NS_ERROR_HTTPD_URI_TOO_LONG;
  }
  if (mAbsoluteTarget) mHeaders["host"] = mTargetAuthority;
  return NS_OK;
}

namespace {

// What a segment writer needs to feed the grammar from a stream's buffer.
struct HeadFeed {
  vemto::httpengine::HeadGrammar& grammar;
  uint32_t room;  // bytes the head may still take
};

// Takes what the grammar takes and no byte past the head, which stays in
// the stream for whoever reads the body.
nsresult FeedSegment(nsIInputStream*, void* aClosure, const char* aSegment, uint32_t,
                     uint32_t aCount, uint32_t* aTaken) {
  auto* feed = static_cast<HeadFeed*>(aClosure);
  *aTaken = uint32_t(
      feed->grammar.Feed(reinterpret_cast<const uint8_t*>(aSegment), std::min(aCount, feed->room)));
  feed->room -= *aTaken;
  return NS_OK;
}

}  // namespace

void nsHttpdHeaderParser::ReadHead(nsIInputStream* aStream) {
  using Progress = vemto::httpengine::HeadGrammar::Progress;
  uint32_t taken = 0;
  // A stream with a buffer of its own hands the grammar whole segments.
  bool segments = true;
  while (mGrammar.State() == Progress::More) {
    if (taken == kMaxHeadSize) {
      LogHeadWarning(__FILE__, __PRETTY_FUNCTION__, __LINE__, "request head too large");
      Fail(NS_ERROR_HTTPD_HEAD_TOO_LARGE);
      return;
    }
    uint32_t read = 0;
    nsresult rv = NS_OK;
    if (segments) {
      HeadFeed feed{mGrammar, kMaxHeadSize - taken};
      rv = aStream->ReadSegments(FeedSegment, &feed, kMaxHeadSize - taken, &read);
      segments = !(rv == NS_ERROR_NOT_IMPLEMENTED && read == 0);
      if (!segments) continue;
    } else {
      // One byte per read: a stream that is not ours to buffer must keep
      // every byte after the head for whoever reads the body.
      char byte = 0;
      rv = aStream->Read(&byte, 1, &read);
      if (NS_SUCCEEDED(rv) && read) mGrammar.Feed(uint8_t(byte));
    }
    if (NS_FAILED(rv)) Fail(rv);
    if (NS_FAILED(rv) || read == 0) {
      mGrammar.Finish();
      return;
    }
    taken += read;
  }
}

void nsHttpdHeaderParser::Fail(nsresult aRv) {
  if (NS_SUCCEEDED(mStatus)) mStatus = aRv;
}

void nsHttpdHeaderParser::OnMethod(std::string_view aMethod) {
  mRequestLineMethod.Assign(aMethod.data(), aMethod.size());
  mMethod = mRequestLineMethod;
}

void nsHttpdHeaderParser::OnTarget(std::string_view aTarget) {
  std::string_view path = aTarget;
  std::string_view authority;
  nsresult rv = NS_OK;
  if (vemto::httpengine::SplitAbsoluteTarget(aTarget, authority, path)) {
    mAbsoluteTarget = true;
    mTargetAuthority.Assign(authority.data(), authority.size());
    if (authority.empty() || authority.find('@') != std::string_view::npos)
      rv = NS_ERROR_HTTPD_BAD_PATH;
  }
  if (vemto::httpengine::HasDotSegmentAsSent(path)) rv = NS_ERROR_HTTPD_BAD_PATH;
  if (NS_SUCCEEDED(rv)) rv = vemto::httpengine::CanonicalRequestPath(path, mNormalisedPath, mPath);
  if (NS_FAILED(rv)) {
    LogHeadWarning(__FILE__, __PRETTY_FUNCTION__, __LINE__, "bad path");
    Fail(rv);
  }
}

void nsHttpdHeaderParser::OnQuery(std::string_view aQuery) {
  mHasQuery = true;
  mRawQuery.Assign(aQuery.data(), aQuery.size());
  nsAutoCString unescaped(mRawQuery);
  NS_UnescapeURL(unescaped);
  CopyUTF8toUTF16(unescaped, mQuery);
}

void nsHttpdHeaderParser::OnFragment() {
  // A fragment is the client's own business and never part of a request
  // target: one that sends it means something other than the path, as
  // "DELETE /dir/#x" shows.
  LogHeadWarning(__FILE__, __PRETTY_FUNCTION__, __LINE__, "fragment in target");
  mNormalisedPath.Truncate();
  mPath.Truncate();
  Fail(NS_ERROR_HTTPD_BAD_PATH);
}

void nsHttpdHeaderParser::OnVersion(int aMajor, int aMinor) {
  mVersionMajor = aMajor;
  mVersionMinor = aMinor;
}

void nsHttpdHeaderParser::OnHeader(std::string_view aName, std::string_view aValue) {
  const std::string name = LowerCaseASCII(aName);
  const std::string_view value = TrimBlanks(aValue);
  if (name == "x-http-method-override") {
    // Only a POST may stand for another method; the line is never stored.
    if (mRequestLineMethod.EqualsLiteral("POST")) mMethod.Assign(value.data(), value.size());
    return;
  }
  if (name == "host") ++mHostLines;
  auto [stored, inserted] = mHeaders.try_emplace(name, value.data(), value.size());
  // Repeated lines of a list are one list: a second coding line must not
  // go unseen, nor a second origin (several origins are no one page's).
  if (!inserted && (name == "transfer-encoding" || name == "origin")) {
    stored->second.Append(", ");
    stored->second.Append(value.data(), value.size());
  }
  if (!inserted && name == "content-length" &&
      std::string_view(stored->second.get(), stored->second.Length()) != value)
    mContentLengthDisagrees = true;
}

const nsCString* nsHttpdHeaderParser::FindHeader(const nsACString& aName) const {
  return FindHeader(std::string_view(aName.BeginReading(), aName.Length()));
}

const nsCString* nsHttpdHeaderParser::FindHeader(std::string_view aName) const {
  auto found = mHeaders.find(aName);
  return found == mHeaders.end() ? nullptr : &found->second;
}

NS_IMETHODIMP nsHttpdHeaderParser::GetMethod(nsACString& aMethod) {
  aMethod = mMethod;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdHeaderParser::GetRequestLineMethod(nsACString& aMethod) {
  aMethod = mRequestLineMethod;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdHeaderParser::GetPath(nsAString& aPath) {
  if (mPath.IsEmpty())
    aPath.AssignLiteral(u"/");
  else
    aPath = mPath;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdHeaderParser::GetCPath(nsACString& aPath) {
  if (mNormalisedPath.IsEmpty())
    aPath.AssignLiteral("/");
  else
    aPath = mNormalisedPath;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdHeaderParser::GetQuery(nsAString& aQuery) {
  aQuery = mQuery;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdHeaderParser::GetCQuery(nsACString& aQuery) {
  aQuery = mRawQuery;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdHeaderParser::HasQuery(bool* aHasQuery) {
  NS_ENSURE_ARG_POINTER(aHasQuery);
  *aHasQuery = mHasQuery;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdHeaderParser::GetDepth(int32_t* aDepth) {
  NS_ENSURE_ARG_POINTER(aDepth);
  *aDepth = 0;
  const nsCString* value = FindHeader("depth"_ns);
  if (!value || value->IsEmpty()) return NS_OK;
  if (value->EqualsLiteral("infinity")) {
    *aDepth = -1;
    return NS_OK;
  }
  const char* end = value->EndReading();
  int32_t depth = 0;
  auto [stop, error] = std::from_chars(value->BeginReading(), end, depth);
  if (error == std::errc() && stop == end && depth >= 0) *aDepth = depth;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdHeaderParser::GetHeader(const nsACString& aName, nsACString& aValue) {
  const nsCString* value = FindHeader(aName);
  if (value)
    aValue = *value;
  else
    aValue.Truncate();
  return NS_OK;
}

NS_IMETHODIMP nsHttpdHeaderParser::HasHeader(const nsACString& aName, bool* aPresent) {
  NS_ENSURE_ARG_POINTER(aPresent);
  *aPresent = FindHeader(aName) != nullptr;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdHeaderParser::FixMiniRedirPath(bool* aFixed) {
  NS_ENSURE_ARG_POINTER(aFixed);
  *aFixed = false;
  const nsCString* agent = FindHeader("user-agent"_ns);
  if (!agent || !StringBeginsWith(*agent, "Microsoft-WebDAV-MiniRedir"_ns)) return NS_OK;
  if (!mPath.IsEmpty() && mPath.Last() == u'/') return NS_OK;
  mPath.Append(u'/');
  mNormalisedPath.Append('/');
  *aFixed = true;
  return NS_OK;
}
