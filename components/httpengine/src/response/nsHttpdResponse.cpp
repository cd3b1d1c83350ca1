/*
 * Holds the status, headers and body source of one response and carries its bytes to the
 * connection. The WriteToBuffer family fills a buffered stream, whose contents come back through
 * nsHttpdResponseProxy into this object's own Write; there they pass on plain, as chunks, or
 * deflated and then chunked, and WriteBuffer hands them to the connection. When the answer may
 * wait for its client, WriteBuffer keeps what the socket did not take in mUnsent, and SendUnsent
 * sends it later. SetOutputStream has to come before any writing, and Reset clears one answer's
 * state while the connection's streams stay.
 */
#include "response/nsHttpdResponse.h"

#include <algorithm>
#include <charconv>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIBufferedOutputStream.h"
#include "nsIPrefBranch.h"
#include "nsIStreamBufferAccess.h"
#include "nsIStringInputStream.h"
#include "nsServiceManagerUtils.h"
#include "nsSupportsPrimitives.h"
#include "response/ReasonPhrases.h"
#include "vemto/StreamUtils.h"

namespace {

constexpr char kServerPref[] = "vemto.webserver.useragent";

// The buffered output stream's sink: hands full buffers to the response's
// output face. It does not keep the response alive (the response owns the
// buffered stream, which owns this).
class nsHttpdResponseProxy final : public nsIOutputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  nsHttpdResponseProxy(nsIOutputStream* aResponse, nsIOutputStream* aRaw)
      : mResponse(aResponse), mRaw(aRaw) {}

  // Close and Flush end in the response's own versions, which do nothing, so closing the buffered
  // stream pushes out its bytes but leaves the connection open.
  NS_IMETHOD Close() override { return mResponse->Close(); }
  NS_IMETHOD Flush() override { return mResponse->Flush(); }
  NS_IMETHOD Write(const char* aBuf, uint32_t aCount, uint32_t* aWritten) override {
    return mResponse->Write(aBuf, aCount, aWritten);
  }
  NS_IMETHOD WriteFrom(nsIInputStream*, uint32_t, uint32_t*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD WriteSegments(nsReadSegmentFun, void*, uint32_t, uint32_t*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD IsNonBlocking(bool* aNonBlocking) override {
    return mRaw->IsNonBlocking(aNonBlocking);
  }

 private:
  ~nsHttpdResponseProxy() = default;

  // Neither pointer holds a reference. A strong mResponse would close a ring from response to
  // buffered stream to proxy and back, and none of them would be freed. mRaw is the stream the
  // response itself holds in mOutput.
  nsIOutputStream* mResponse;
  nsIOutputStream* mRaw;
};

NS_IMPL_ISUPPORTS(nsHttpdResponseProxy, nsIOutputStream)

// Whether the text holds a CR, an LF or a NUL, or (`aColon`) a colon.
bool HoldsBreak(const nsACString& aText, bool aColon) {
  // The scan is bounded by the text's length, not by a terminator, so a NUL in the middle is found
  // as well.
  for (const char* c = aText.BeginReading(); c != aText.EndReading(); ++c) {
    if (*c == '\r' || *c == '\n' || *c == '\0' || (aColon && *c == ':')) return true;
  }
  return false;
}

}  // namespace

// The map lists nsIHttpdResponse and nsISupports but not nsIOutputStream: the output face is
// reached by a cast, as in SetOutputStream, not by QueryInterface. nsISupports needs the ambiguous
// form because both base interfaces derive from it.
NS_IMPL_ADDREF(nsHttpdResponse)
NS_IMPL_RELEASE(nsHttpdResponse)
NS_INTERFACE_MAP_BEGIN(nsHttpdResponse)
NS_INTERFACE_MAP_ENTRY(nsIHttpdResponse)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIHttpdResponse)
NS_INTERFACE_MAP_END

nsHttpdResponse::nsHttpdResponse() {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService("@mozilla.org/preferences-service;1");
  char* server = nullptr;
  if (prefs && NS_SUCCEEDED(prefs->GetCharPref(kServerPref, &server)) && server) {
    // Written into every answer's head as it is: a value that would break
    // the line is left out rather than break every answer.
    mServer.Assign(server);
    if (HoldsBreak(mServer, false)) mServer.Truncate();
    NS_Free(server);
  }
}

nsHttpdResponse::~nsHttpdResponse() {
  // Closing the buffered stream flushes it into this response's writing,
  // which must still be whole then.
  mBufferedOutput = nullptr;
  EndDeflate();
}

nsresult nsHttpdResponse::SetOutputStream(nsIOutputStream* aOutput) {
  NS_ENSURE_ARG_POINTER(aOutput);
  // Both streams are made before any member changes, so a failure leaves the response with the
  // output it had.
  nsCOMPtr<nsIOutputStream> proxy =
      new nsHttpdResponseProxy(static_cast<nsIOutputStream*>(this), aOutput);
  nsCOMPtr<nsIOutputStream> buffered;
  nsresult rv = NS_NewBufferedOutputStream(getter_AddRefs(buffered), proxy, kSendBufferSize);
  NS_ENSURE_SUCCESS(rv, rv);
  mOutput = aOutput;
  // Null when the stream is not one of the server's connections. WritesWithoutWait is then false,
  // and WriteBuffer writes to mOutput, whatever SetMayWaitForOutput said.
  mSocket = do_QueryInterface(aOutput);
  mOutputHeld = false;
  mBufferedOutput = buffered;
  return NS_OK;
}

// The output streams, mServer, mHttp10, mEndedByClose and mMayWaitForOutput are among what stays.
// EndedByClose can therefore still be asked after the answer has been cleared, and mHttp10 holds
// until SetHttp10 is called again.
void nsHttpdResponse::Reset() {
  mStatus = 0;
  mBody = nullptr;
  mEntry = nullptr;
  mFileLeft = 0;
  mBodyDone = 0;
  mStep = SendStep::Finish;
  // Its room goes too: a connection kept alive between answers holds none.
  mUnsent.clear();
  mUnsent.shrink_to_fit();
  // -1 stands for an unknown length, the same value SetBodyStream passes.
  mBodyLength = -1;
  mHasLength = mBodyBuffered = mChunked = mCompress = mForceCompress = mContinueSent = false;
  mFirstChunk = true;
  EndDeflate();
  mPublic = mImmutable = mNoBody = mCacheable = false;
  mHeaders.clear();
}

bool nsHttpdResponse::HasHeader(const nsACString& aName) const {
  return FindHeader(aName) != nullptr;
}

const nsCString* nsHttpdResponse::FindHeader(const nsACString& aName) const {
  auto found = mHeaders.find(aName);
  return found == mHeaders.end() ? nullptr : &found->second;
}

NS_IMETHODIMP nsHttpdResponse::SetHeader(const nsACString& aName, const nsACString& aValue) {
  // A line break in either would let a value copied from a request start a
  // header line (or a body) of its own; a colon in the name would move the
  // split between name and value.
  NS_ENSURE_TRUE(!HoldsBreak(aName, true), NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(!HoldsBreak(aValue, false), NS_ERROR_INVALID_ARG);
  // Setting a name that is already there replaces its value instead of adding a second entry.
  auto found = mHeaders.find(aName);
  if (found != mHeaders.end()) {
    found->second = aValue;
  } else {
    mHeaders.emplace(aName, aValue);
  }
  return NS_OK;
}

NS_IMETHODIMP nsHttpdResponse::RemoveHeader(const nsACString& aName) {
  auto found = mHeaders.find(aName);
  if (found != mHeaders.end()) mHeaders.erase(found);
  return NS_OK;
}

NS_IMETHODIMP nsHttpdResponse::SetStatus(uint16_t aStatus) {
  mStatus = aStatus;
  return NS_OK;
}

// Writes straight to mOutput, past the head buffer and the chunk framing, because the interim
// answer is no part of the final one. The flag is set only once the last flush has succeeded;
// after that, further calls do nothing until Reset.
NS_IMETHODIMP nsHttpdResponse::Send100Continue() {
  if (mContinueSent) return NS_OK;
  NS_ENSURE_TRUE(mOutput, NS_ERROR_NOT_INITIALIZED);
  static const nsLiteralCString ctn("HTTP/1.1 100 Continue\r\n\r\n");
  nsresult rv = mOutput->Flush();
  NS_ENSURE_SUCCESS(rv, rv);
  uint32_t written = 0;
  rv = mOutput->Write(ctn.BeginReading(), ctn.Length(), &written);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(written == ctn.Length(), NS_ERROR_FAILURE);
  rv = mOutput->Flush();
  NS_ENSURE_SUCCESS(rv, rv);
  mContinueSent = true;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdResponse::CompressBody() {
  // SetCompress changes mCompress alone; the second flag records that compression was asked for
  // through this call.
  mCompress = mForceCompress = true;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdResponse::SetCacheable() {
  mCacheable = true;
  return NS_OK;
}

// The body setters all end here, so a later call replaces the earlier source whole: clearing
// mEntry keeps an old file entry from standing beside a new stream. An aLength of -1 goes with
// aHasLength false.
nsresult nsHttpdResponse::SetBodySource(nsIInputStream* aStream, bool aHasLength, int64_t aLength,
                                        int64_t aOffset) {
  mBody = aStream;
  mEntry = nullptr;
  mHasLength = aHasLength;
  mBodyLength = aLength;
  mOffset = aOffset;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdResponse::SetBodyEntry(nsIWebserverIOEntry* aEntry, int64_t aOffset,
                                            int64_t aLength) {
  NS_ENSURE_ARG_POINTER(aEntry);
  NS_ENSURE_ARG(aOffset >= 0 && aLength >= 0);
  // This call clears mEntry, so the entry can only be stored after it.
  SetBodySource(nullptr, true, aLength, aOffset);
  mEntry = aEntry;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdResponse::SetBodyStream(nsIInputStream* aStream) {
  return SetBodySource(aStream, false, -1, 0);
}

NS_IMETHODIMP nsHttpdResponse::SetBodyStreamLength(nsIInputStream* aStream, uint64_t aLength) {
  // The length is kept as a signed 64-bit number, in which a larger value would turn negative.
  NS_ENSURE_ARG(aLength <= uint64_t(INT64_MAX));
  return SetBodySource(aStream, true, int64_t(aLength), 0);
}

NS_IMETHODIMP nsHttpdResponse::SetBodyStreamRange(nsIInputStream* aStream, int64_t aOffset,
                                                  int64_t aLength) {
  NS_ENSURE_ARG(aOffset >= 0 && aLength >= 0);
  return SetBodySource(aStream, true, aLength, aOffset);
}

NS_IMETHODIMP nsHttpdResponse::SetBodyACString(const nsACString& aBody) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIStringInputStream> stream = do_CreateInstance(NS_STRINGINPUTSTREAM_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(stream, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISupportsCString> text = do_QueryInterface(stream, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = text->SetData(aBody);
  NS_ENSURE_SUCCESS(rv, rv);
  return SetBodySource(stream, true, aBody.Length(), 0);
}

// The string stream counts in int32_t, hence the limit of 2147483647 bytes. With aShare the stream
// refers to the caller's bytes, which must then stay valid for as long as the body is read.
nsresult nsHttpdResponse::SetBodyBytes(const char* aData, uint32_t aLength, bool aShare) {
  NS_ENSURE_ARG(aData || aLength == 0);
  NS_ENSURE_ARG(aLength <= uint32_t(INT32_MAX));
  nsresult rv = NS_OK;
  nsCOMPtr<nsIStringInputStream> stream = do_CreateInstance(NS_STRINGINPUTSTREAM_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(stream, NS_ERROR_UNEXPECTED);
  // Null gets this far only with a length of 0; the stream is given a real pointer even then.
  const char* data = aData ? aData : "";
  rv = aShare ? stream->ShareData(data, int32_t(aLength)) : stream->SetData(data, int32_t(aLength));
  NS_ENSURE_SUCCESS(rv, rv);
  return SetBodySource(stream, true, aLength, 0);
}

NS_IMETHODIMP nsHttpdResponse::SetBodyStr(const char* aData, uint32_t aLength) {
  return SetBodyBytes(aData, aLength, false);
}

NS_IMETHODIMP nsHttpdResponse::SetBodyStrShared(const char* aData, uint32_t aLength) {
  return SetBodyBytes(aData, aLength, true);
}

// Output face.

NS_IMETHODIMP nsHttpdResponse::Close() { return NS_OK; }

NS_IMETHODIMP nsHttpdResponse::Flush() { return NS_OK; }

NS_IMETHODIMP nsHttpdResponse::IsNonBlocking(bool* aNonBlocking) {
  NS_ENSURE_TRUE(mOutput, NS_ERROR_NOT_INITIALIZED);
  return mOutput->IsNonBlocking(aNonBlocking);
}

NS_IMETHODIMP nsHttpdResponse::WriteFrom(nsIInputStream*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsHttpdResponse::WriteSegments(nsReadSegmentFun, void*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

// The buffered stream's bytes arrive here by way of the proxy. Without mChunked they pass through
// untouched and mCompress is not looked at, so deflated data leaves only in chunks. On success the
// full aCount is reported, even when deflate has taken the input and its output still waits in
// mZBuffer.
NS_IMETHODIMP nsHttpdResponse::Write(const char* aData, uint32_t aCount, uint32_t* aWritten) {
  NS_ENSURE_ARG_POINTER(aWritten);
  *aWritten = 0;
  nsresult rv = NS_OK;
  if (!mChunked) {
    rv = WriteBuffer(aData, aCount);
    NS_ENSURE_SUCCESS(rv, rv);
    *aWritten = aCount;
    return NS_OK;
  }
  if (!mCompress) {
    // A chunk of size 0 marks the end of a chunked body, so an empty write must not send one.
    if (aCount == 0) return NS_OK;
    rv = WriteChunkHeader(aCount);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = WriteBuffer(aData, aCount);
    NS_ENSURE_SUCCESS(rv, rv);
    *aWritten = aCount;
    return NS_OK;
  }
  // Compressed output goes out in whole buffers only, so that every chunk
  // but the finishing ones is kBufferSize long.
  mZStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aData));
  mZStream.avail_in = aCount;
  // A buffer is sent as soon as it is full and made ready again only when more input needs it. If
  // a call that starts with an empty buffer yields 5000 compressed bytes, one chunk of 4096 goes
  // out, 904 bytes stay in mZBuffer and avail_out is 3192 for the next call.
  while (mZStream.avail_in != 0) {
    if (mZStream.avail_out == 0) {
      mZStream.next_out = reinterpret_cast<Bytef*>(mZBuffer.get());
      mZStream.avail_out = kBufferSize;
    }
    NS_ENSURE_TRUE(Z_OK == deflate(&mZStream, Z_NO_FLUSH), NS_ERROR_FAILURE);
    if (mZStream.avail_out == 0) {
      rv = WriteChunkHeader(kBufferSize);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteBuffer(mZBuffer.get(), kBufferSize);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  *aWritten = aCount;
  return NS_OK;
}

// Writing primitives.

nsresult nsHttpdResponse::WriteToBuffer(const char* aData, uint32_t aLength) {
  NS_ENSURE_TRUE(mBufferedOutput, NS_ERROR_NOT_INITIALIZED);
  while (aLength != 0) {
    uint32_t written = 0;
    nsresult rv = mBufferedOutput->Write(aData, aLength, &written);
    NS_ENSURE_SUCCESS(rv, rv);
    // A write that succeeds without taking anything would keep this loop running for ever, so it
    // counts as a failure.
    NS_ENSURE_TRUE(written != 0, NS_ERROR_FAILURE);
    aData += written;
    aLength -= written;
  }
  return NS_OK;
}

nsresult nsHttpdResponse::WriteToBuffer(const nsACString& aText) {
  return WriteToBuffer(aText.BeginReading(), aText.Length());
}

nsresult nsHttpdResponse::WriteCRLF() { return WriteToBuffer("\r\n", 2); }

template <typename T>
nsresult nsHttpdResponse::WriteNumber(T aValue, bool aHex) {
  // Room for the longest value: the largest uint64_t has 20 decimal digits, or 16 in hexadecimal.
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, aValue, aHex ? 16 : 10);
  NS_ENSURE_TRUE(error == std::errc(), NS_ERROR_UNEXPECTED);
  return WriteToBuffer(digits, uint32_t(end - digits));
}

nsresult nsHttpdResponse::WriteToBuffer(uint32_t aValue, bool aHex) {
  return WriteNumber(aValue, aHex);
}

nsresult nsHttpdResponse::WriteToBuffer(uint64_t aValue, bool aHex) {
  return WriteNumber(aValue, aHex);
}

nsresult nsHttpdResponse::WriteStatusText() {
  const std::string_view phrase = vemto::httpengine::ReasonPhrase(mStatus);
  // A status for which no phrase is found fails the write instead of sending a status line without
  // one.
  NS_ENSURE_TRUE(!phrase.empty(), NS_ERROR_FAILURE);
  return WriteToBuffer(phrase.data(), uint32_t(phrase.size()));
}

// A socket that would block is not an error here: the loop ends with NS_OK and aTaken short of
// aLength, and the caller deals with the rest. mSocket must be set, so callers check
// WritesWithoutWait first.
nsresult nsHttpdResponse::WriteAtOnce(const char* aData, size_t aLength, size_t* aTaken) {
  *aTaken = 0;
  while (*aTaken < aLength) {
    uint32_t taken = 0;
    const nsresult rv = mSocket->WriteWithoutWait(
        aData + *aTaken, uint32_t(std::min<size_t>(aLength - *aTaken, UINT32_MAX)), &taken);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK || (NS_SUCCEEDED(rv) && taken == 0)) break;
    NS_ENSURE_SUCCESS(rv, rv);
    *aTaken += taken;
  }
  return NS_OK;
}

nsresult nsHttpdResponse::SendUnsent() {
  if (!WritesWithoutWait() || mUnsent.empty()) return NS_OK;
  size_t taken = 0;
  nsresult rv = WriteAtOnce(mUnsent.data(), mUnsent.size(), &taken);
  NS_ENSURE_SUCCESS(rv, rv);
  // Only the front goes, which keeps the order on the wire. With 5000 bytes waiting and 3000
  // taken, 2000 stay and the caller is told that the send would block.
  mUnsent.erase(0, taken);
  return mUnsent.empty() ? NS_OK : NS_BASE_STREAM_WOULD_BLOCK;
}

nsresult nsHttpdResponse::SendHeldBack() {
  if (!WritesWithoutWait()) return NS_OK;
  uint32_t none = 0;
  // An empty write adds no data of its own. Its result, would-block included, goes to the caller
  // unchanged.
  return mSocket->WriteWithoutWait(nullptr, 0, &none);
}

nsresult nsHttpdResponse::WriteBuffer(const char* aData, uint32_t aLength) {
  NS_ENSURE_TRUE(mOutput, NS_ERROR_NOT_INITIALIZED);
  if (WritesWithoutWait()) {
    // What the client does not take at once waits, behind what waits
    // already; the send stops after the piece that made it.
    size_t taken = 0;
    // New bytes may go out directly only when nothing waits, or they would overtake older ones.
    // Otherwise taken stays 0 and the whole piece is appended. NS_OK means accepted, not sent:
    // SendUnsent tells whether the client is behind.
    if (mUnsent.empty()) {
      nsresult rv = WriteAtOnce(aData, aLength, &taken);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    mUnsent.append(aData + taken, aLength - taken);
    return NS_OK;
  }
  uint64_t done = 0;
  nsresult rv = NS_WorkWithStream(
      [&](uint32_t aMax, uint64_t aOffset, uint32_t* aMoved) {
        return mOutput->Write(aData + aOffset, aMax, aMoved);
      },
      aLength, &done);
  NS_ENSURE_SUCCESS(rv, rv);
  // A stream that stops early without an error still fails here, since the announced length or
  // chunk size would no longer match the bytes sent.
  NS_ENSURE_TRUE(aLength == done, NS_ERROR_FAILURE);
  return NS_OK;
}

// For a size of 4096 the first header is "1000" and a line end, 6 bytes; a later one has a line
// end in front as well, 8 bytes. The longest takes 12 of the 16 bytes: two line ends and the 8
// hexadecimal digits of a uint32_t.
nsresult nsHttpdResponse::WriteChunkHeader(uint32_t aSize) {
  // A later chunk's header begins by closing the previous chunk's data.
  char header[16] = "\r\n";
  char* at = mFirstChunk ? header : header + 2;
  at = std::to_chars(at, header + sizeof header - 2, aSize, 16).ptr;
  *at++ = '\r';
  *at++ = '\n';
  mFirstChunk = false;
  return WriteBuffer(header, uint32_t(at - header));
}
