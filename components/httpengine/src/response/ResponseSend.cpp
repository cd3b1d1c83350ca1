// Turning a filled response into bytes on the connection: the head, the
// optional XML error body, and the body framed and compressed as decided.
#include <prtime.h>

#include <algorithm>
#include <charconv>
#include <new>
#include <string_view>

#include "Log4Sequence.h"
#include "nsIAsyncInputStream.h"
#include "nsIDeviceInformation.h"
#include "nsIPrefBranch.h"
#include "nsISeekableStream.h"
#include "nsIStreamBufferAccess.h"
#include "nsIWebserverOutputStream.h"
#include "nsServiceManagerUtils.h"
#include "response/DeflateBudget.h"
#include "response/ReasonPhrases.h"
#include "response/XmlText.h"
#include "response/nsHttpdResponse.h"
#include "streams/nsHttpdSyncInputStream.h"
#include "vemto/Clock.h"
#include "vemto/FailureCodes.h"
#include "vemto/StreamUtils.h"

namespace {

constexpr char kErrorXsltPref[] = "vemto.webserver.httpd.error-xslt";
constexpr uint64_t kCompressMinimum = 100;

bool IsCompressible(const nsCString& aType) {
  static const char* const kPrefixes[] = {
      "text/",           "application/json",  "application/x-json",     "application/xml",
      "application/xpf", "application/x-amf", "application/x-font-ttf", "font/ttf"};
  for (const char* prefix : kPrefixes) {
    if (StringBeginsWith(aType, nsDependentCString(prefix))) return true;
  }
  return StringEndsWith(aType, "javascript"_ns) || StringEndsWith(aType, "+xml"_ns);
}

}  // namespace

bool nsHttpdResponse::IsValidated() const {
  const uint16_t status = mStatus;
  if (status != 304 && (status < 200 || status > 299)) return false;
  return HasHeader("ETag"_ns) || HasHeader("Last-Modified"_ns) || HasHeader("Content-MD5"_ns);
}

bool nsHttpdResponse::IsCompressibleType() const {
  auto it = mHeaders.find("Content-Type"_ns);
  return it != mHeaders.end() && IsCompressible(it->second);
}

void nsHttpdResponse::CheckErrorBody() {
  // A HEAD answer is made as the GET one, so that its head says the same;
  // only its body stays unsent.
  if (mBody || mEntry || (mNoBody && mHasLength)) return;
  switch (mStatus) {
    case 100:
    case 101:
    case 200:
    case 204:
    case 205:
    case 206:
    case 207:
    case 304:
      return;
    default:
      MakeErrorBody();
  }
}

void nsHttpdResponse::MakeErrorBody() {
  nsCString xml;
  xml.Append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService("@mozilla.org/preferences-service;1");
  char* xslt = nullptr;
  if (prefs && NS_SUCCEEDED(prefs->GetCharPref(kErrorXsltPref, &xslt)) && xslt) {
    nsCString href(xslt);
    NS_Free(xslt);
    // The preference can be written remotely: escaped, it cannot end the
    // instruction or add markup.
    if (!href.IsEmpty()) {
      xml.Append("<?xml-stylesheet type=\"text/xsl\" href=\"");
      vemto::httpengine::AppendEscapedXml(xml, href);
      xml.Append("\"?>\n");
    }
  }
  xml.Append("<return><code>");
  xml.AppendInt(uint32_t(mStatus));
  xml.Append("</code>");
  static const nsCID kDeviceInformationCid = NS_DEVICEINFORMATION_CID;
  nsCOMPtr<nsIDeviceInformation> device = do_GetService(kDeviceInformationCid);
  if (device) {
    nsCString name;
    if (NS_SUCCEEDED(device->GetPlatformName(name))) {
      xml.Append("<platform>");
      vemto::httpengine::AppendEscapedXml(xml, name);
      xml.Append("</platform>");
    }
    if (NS_SUCCEEDED(device->GetHostName(name))) {
      xml.Append("<hostname>");
      vemto::httpengine::AppendEscapedXml(xml, name);
      xml.Append("</hostname>");
    }
  }
  xml.Append("</return>");
  if (NS_SUCCEEDED(SetBodyACString(xml))) {
    mHeaders["Content-Type"_ns] = "text/xml; charset=UTF-8"_ns;
  }
}

nsresult nsHttpdResponse::SkipOffset() {
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(mBody);
  if (seekable) return seekable->Seek(nsISeekableStream::NS_SEEK_SET, mOffset);
  uint64_t done = 0;
  nsresult rv = NS_OK;
  if (mBodyBuffered) {
    rv = NS_WorkWithStream(
        [&](uint32_t aMax, uint32_t* aMoved) {
          return mBody->ReadSegments(NS_DiscardSegment, nullptr, aMax, aMoved);
        },
        uint64_t(mOffset), &done);
  } else {
    // The head buffer's free room serves as scratch space; nothing of it is
    // committed.
    nsCOMPtr<nsIStreamBufferAccess> access = do_QueryInterface(mBufferedOutput);
    NS_ENSURE_TRUE(access, NS_ERROR_UNEXPECTED);
    char* buffer = access->GetBuffer(kBufferSize, 0);
    NS_ENSURE_TRUE(buffer, NS_ERROR_UNEXPECTED);
    rv = NS_WorkWithStream(
        [&](uint32_t aMax, uint32_t* aMoved) {
          return mBody->Read(buffer, std::min(aMax, kBufferSize), aMoved);
        },
        uint64_t(mOffset), &done);
    access->PutBuffer(buffer, 0);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(done == uint64_t(mOffset), NS_ERROR_FAILURE);
  return NS_OK;
}

void nsHttpdResponse::SetRetryAfter() {
  mHeaders["Retry-After"_ns] = nsCString(kShortageRetryAfterSeconds);
}

void nsHttpdResponse::AnswerUnreadableBody(nsresult aWhy) {
  // Said before the head: a client that was promised the bytes would get a
  // reset connection instead, and could not tell why.
  if (aWhy == NS_ERROR_FILE_ACCESS_DENIED) {
    mStatus = 403;
  } else if (aWhy == NS_ERROR_RESOURCES_SPENT) {
    // Descriptors are spent: they come back as other answers end.
    mStatus = 503;
    SetRetryAfter();
  } else {
    mStatus = 500;
  }
  // What described the body described one that is not sent.
  for (const char* name : {"Content-Range", "Content-Encoding", "Content-Disposition", "ETag",
                           "Last-Modified", "Content-Type"}) {
    mHeaders.erase(nsDependentCString(name));
  }
  mBody = nullptr;
  mHasLength = false;
  mOffset = 0;
  CheckErrorBody();
}

nsresult nsHttpdResponse::PrepareBody() {
  nsresult rv = NS_OK;
  if (mEntry) {
    const nsCOMPtr<nsIWebserverIOEntry> entry = std::move(mEntry);
    mEntry = nullptr;
    // The file is opened, or the package member's first bytes inflated,
    // now: a body that cannot even begin gets an error answer in place of
    // its head.
    rv = entry->GetInput(getter_AddRefs(mBody));
    uint64_t available = 0;
    if (NS_SUCCEEDED(rv)) rv = mBody ? mBody->Available(&available) : NS_ERROR_UNEXPECTED;
    if (NS_FAILED(rv)) {
      AnswerUnreadableBody(rv);
      mBodyBuffered = mBody && NS_InputStreamIsBuffered(mBody);
      return NS_OK;
    }
  } else {
    CheckErrorBody();
  }
  if (!mBody) return NS_OK;
  nsCOMPtr<nsIAsyncInputStream> async = do_QueryInterface(mBody);
  bool nonBlocking = false;
  if (async && NS_SUCCEEDED(async->IsNonBlocking(&nonBlocking)) && nonBlocking) {
    RefPtr<nsHttpdSyncInputStream> sinput = new nsHttpdSyncInputStream();
    rv = sinput->Init(async);
    NS_ENSURE_SUCCESS(rv, rv);
    mBody = sinput;
  }
  mBodyBuffered = NS_InputStreamIsBuffered(mBody);
  if (mOffset == 0) return NS_OK;
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(mBody);
  rv = SkipOffset();
  if (seekable && NS_FAILED(rv)) {
    // The part asked for cannot be reached: an error answer instead.
    mStatus = 500;
    mBody = nullptr;
    CheckErrorBody();
    mBodyBuffered = mBody && NS_InputStreamIsBuffered(mBody);
    return NS_OK;
  }
  return rv;
}

void nsHttpdResponse::AppendDate(std::string& aHead) {
  // Formatted once a second per worker thread: the text changes no oftener.
  struct DateText {
    int64_t second = -1;
    char text[36];
    uint32_t length = 0;
  };
  thread_local DateText date;
  const int64_t now = vemto::clock::NowMicroseconds();
  const int64_t second = now / PR_USEC_PER_SEC;
  if (second != date.second) {
    PRExplodedTime exploded;
    PR_ExplodeTime(now, PR_GMTParameters, &exploded);
    date.length = PR_FormatTimeUSEnglish(date.text, sizeof date.text - 1,
                                         "%a, %d %b %Y %H:%M:%S GMT", &exploded);
    date.second = second;
  }
  aHead.append(date.text, date.length);
}

void nsHttpdResponse::DecideCompression() {
  // A range's "Content-Range" counts identity bytes: compressing the body
  // would make it lie.
  if (mStatus == 206 || HasHeader("Content-Range"_ns) || mHttp10) {
    mCompress = mForceCompress = false;
    return;
  }
  if (!mCompress) return;
  if (!mForceCompress) {
    mCompress =
        mBody && (!mHasLength || uint64_t(mBodyLength) >= kCompressMinimum) && IsCompressibleType();
    if (!mCompress) return;
  }
  // Taken before the head says how the body is coded: past the budget the
  // body goes as it is.
  if (!mDeflateShare) mDeflateShare = vemto::httpengine::TakeDeflateShare(mForceCompress);
  if (!mDeflateShare) {
    mCompress = false;
    return;
  }
  if (mForceCompress) return;
  mHeaders["Content-Encoding"_ns] = "gzip"_ns;
  auto vary = mHeaders.find("Vary"_ns);
  if (vary != mHeaders.end()) {
    vary->second.Append(", Accept-Encoding");
  } else {
    mHeaders["Vary"_ns] = "Accept-Encoding"_ns;
  }
}

nsresult nsHttpdResponse::WriteHead(Framing aFraming) {
  // Put together here and handed to the buffer at once: one call for the
  // whole head rather than several for each line.
  std::string& head = mHeadText;
  head.clear();
  const auto append = [&head](const nsACString& aText) {
    head.append(aText.BeginReading(), aText.Length());
  };
  const auto appendNumber = [&head](uint64_t aValue) {
    char digits[24];
    head.append(digits, std::to_chars(digits, digits + sizeof digits, aValue).ptr);
  };
  const std::string_view phrase = vemto::httpengine::ReasonPhrase(mStatus);
  NS_ENSURE_TRUE(!phrase.empty(), NS_ERROR_FAILURE);
  head.append("HTTP/1.1 ");
  appendNumber(mStatus);
  head.append(" ").append(phrase).append("\r\nServer:");
  append(mServer);
  head.append("\r\nDate:");
  AppendDate(head);
  head.append("\r\nX-Frame-Options: SAMEORIGIN\r\n");
  if (!HasHeader("Accept-Ranges"_ns)) head.append("Accept-Ranges:bytes\r\n");
  if (!HasHeader("Cache-Control"_ns)) {
    if (!IsValidated()) {
      head.append("Cache-Control:no-cache\r\nPragma:no-cache\r\n");
    } else {
      head.append(mPublic ? "Cache-Control:public,max-age=" : "Cache-Control:private,max-age=");
      head.append(mImmutable ? "31536000,immutable\r\n" : "0\r\n");
    }
  }
  switch (aFraming) {
    case Framing::Chunked:
      head.append("Transfer-Encoding:chunked\r\n");
      break;
    case Framing::Length:
      head.append("Content-Length:");
      appendNumber(uint64_t(mBodyLength));
      head.append("\r\n");
      break;
    case Framing::Close:
    case Framing::None:
      break;
  }
  for (const auto& [name, value] : mHeaders) {
    append(name);
    head.append(":");
    append(value);
    head.append("\r\n");
  }
  head.append("\r\n");
  return WriteToBuffer(head.data(), uint32_t(head.size()));
}

nsresult nsHttpdResponse::StartDeflate() {
  if (mZBuffer) return NS_OK;
  mZBuffer.reset(new (std::nothrow) char[kBufferSize]);
  NS_ENSURE_TRUE(mZBuffer, NS_ERROR_UNEXPECTED);
  mZStream = z_stream{};
  // Window bits + 16: a gzip wrapper around the deflate data.
  const int res =
      deflateInit2(&mZStream, Z_BEST_SPEED, Z_DEFLATED, vemto::httpengine::kDeflateWindowBits + 16,
                   vemto::httpengine::kDeflateMemLevel, Z_DEFAULT_STRATEGY);
  if (res != Z_OK) mZBuffer.reset();  // the next compressed response tries again
  NS_ENSURE_TRUE(res == Z_OK, NS_ERROR_FAILURE);
  return NS_OK;
}

void nsHttpdResponse::EndDeflate() {
  if (mZBuffer) deflateEnd(&mZStream);
  mZBuffer.reset();
  if (mDeflateShare) vemto::httpengine::ReturnDeflateShare();
  mDeflateShare = false;
}

nsresult nsHttpdResponse::FinishDeflate() {
  mZStream.next_in = nullptr;
  mZStream.avail_in = 0;
  while (true) {
    if (mZStream.avail_out == 0) {
      mZStream.next_out = reinterpret_cast<Bytef*>(mZBuffer.get());
      mZStream.avail_out = kBufferSize;
    }
    const int res = deflate(&mZStream, Z_FINISH);
    NS_ENSURE_TRUE(res == Z_OK || res == Z_STREAM_END, NS_ERROR_FAILURE);
    nsresult rv = NS_OK;
    if (mZStream.avail_out == 0) {
      rv = WriteChunkHeader(kBufferSize);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteBuffer(mZBuffer.get(), kBufferSize);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    if (res == Z_STREAM_END) {
      const uint32_t pending = kBufferSize - mZStream.avail_out;
      if (pending != 0 && pending != kBufferSize) {
        rv = WriteChunkHeader(pending);
        NS_ENSURE_SUCCESS(rv, rv);
        rv = WriteBuffer(mZBuffer.get(), pending);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      return NS_OK;
    }
  }
}

nsresult nsHttpdResponse::CopyBody() {
  const uint64_t total = mHasLength ? uint64_t(mBodyLength) - mBodyDone : NS_STREAM_WHOLE;
  nsIOutputStream* face = this;
  uint64_t done = 0;
  // A piece is taken from the body only once the bytes made of the last
  // one are on their way: what waits for a slow client is one piece at
  // most, never the whole answer.
  const nsresult rv = NS_WorkWithStream(
      [&](uint32_t aMax, uint32_t* aMoved) {
        *aMoved = 0;
        const nsresult sent = SendUnsent();
        if (NS_FAILED(sent)) return sent;
        return mBypassBuffer ? mBody->ReadSegments(NS_CopySegmentToStream, face, aMax, aMoved)
                             : mBufferedOutput->WriteFrom(mBody, aMax, aMoved);
      },
      total, &done);
  mBodyDone += done;
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  if (mHasLength) NS_ENSURE_TRUE(uint64_t(mBodyLength) == mBodyDone, NS_ERROR_FAILURE);
  return NS_OK;
}

nsresult nsHttpdResponse::EndBody() {
  nsresult rv = mBufferedOutput->Flush();
  NS_ENSURE_SUCCESS(rv, rv);
  if (mCompress) {
    rv = FinishDeflate();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (mChunked) {
    const std::string_view closing = mFirstChunk ? "0\r\n\r\n" : "\r\n0\r\n\r\n";
    rv = WriteBuffer(closing.data(), uint32_t(closing.size()));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  mStep = SendStep::Finish;
  return NS_OK;
}

nsresult nsHttpdResponse::SendFileRest() {
  while (mFileLeft) {
    // The file's bytes go behind whatever of the head still waits.
    nsresult rv = SendUnsent();
    if (NS_FAILED(rv)) return rv;
    uint64_t sent = 0;
    rv = mSocket->WriteFromFile(mBody, mFileLeft, !mMayWaitForOutput, &sent);
    if (rv == NS_ERROR_NOT_IMPLEMENTED) {
      // Nothing was taken: the bytes pass through this process instead.
      mStep = SendStep::Copy;
      return NS_OK;
    }
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) return rv;
    NS_ENSURE_SUCCESS(rv, rv);
    // A file shortened meanwhile cannot fill the length the head promised.
    NS_ENSURE_TRUE(sent != 0, NS_ERROR_FAILURE);
    mFileLeft -= std::min(sent, mFileLeft);
  }
  mStep = SendStep::Finish;
  return NS_OK;
}

nsresult nsHttpdResponse::SendBody(bool aChunked) {
  NS_ENSURE_TRUE(mBody, NS_ERROR_UNEXPECTED);
  nsresult rv = NS_OK;
  // Bytes in memory go to the socket without a copy, except a small body:
  // it joins the head in the buffer, so both leave in one write.
  mBypassBuffer = mBodyBuffered && !(mHasLength && !aChunked && mBodyLength <= kInlineBodySize);
  if (aChunked || mBypassBuffer) {
    // The head must be on its way before body bytes bypass the buffer.
    rv = mBufferedOutput->Flush();
    NS_ENSURE_SUCCESS(rv, rv);
    mChunked = aChunked;
  }
  mBodyDone = 0;
  mStep = SendStep::Copy;
  if (mBypassBuffer && !aChunked && !mCompress && mHasLength && mSocket) {
    // A file's bytes need not pass through this process at all.
    mFileLeft = uint64_t(mBodyLength);
    mStep = SendStep::File;
  } else if (mCompress) {
    rv = StartDeflate();
    NS_ENSURE_SUCCESS(rv, rv);
    mZStream.next_out = reinterpret_cast<Bytef*>(mZBuffer.get());
    mZStream.avail_out = kBufferSize;
  }
  return SendRest();
}

nsresult nsHttpdResponse::SendRest() {
  nsresult rv = NS_OK;
  if (mStep == SendStep::File) {
    rv = SendFileRest();
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) return rv;
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (mStep == SendStep::Copy) {
    rv = CopyBody();
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) return rv;
    NS_ENSURE_SUCCESS(rv, rv);
    rv = EndBody();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return FinishResponse();
}

nsresult nsHttpdResponse::SendResponse() {
  NS_ENSURE_TRUE(mOutput && mBufferedOutput, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = NS_OK;
  // The connection's first flush holds partial segments back from then on;
  // every response ends with a flush that leaves it so.
  if (!mOutputHeld) {
    rv = mOutput->Flush();
    NS_ENSURE_SUCCESS(rv, rv);
    mOutputHeld = true;
  }
  if (mStatus == 0) mStatus = 200;
  mEndedByClose = false;
  // No content at all: nothing may say how long it is.
  const bool withoutContent = (mStatus >= 100 && mStatus < 200) || mStatus == 204 || mStatus == 304;
  if (withoutContent) {
    mBody = nullptr;
    mEntry = nullptr;
    mNoBody = true;
  }
  rv = PrepareBody();
  NS_ENSURE_SUCCESS(rv, rv);
  DecideCompression();
  bool chunked = false;
  if (!mHasLength || mCompress) {
    // A HEAD answer with the GET's body in place frames as GET would.
    if (mBody) {
      chunked = true;
    } else if (!mNoBody || !mHasLength) {
      mHasLength = true;
      mBodyLength = 0;
    }
  }
  Framing framing = chunked ? Framing::Chunked : Framing::Length;
  if (withoutContent) {
    framing = Framing::None;
  } else if (chunked && mHttp10) {
    // HTTP/1.0 knows no chunks: the close ends the body.
    chunked = false;
    framing = Framing::Close;
    mEndedByClose = true;
    mHeaders["Connection"_ns] = "close"_ns;
    mHeaders.erase("Keep-Alive"_ns);
  }
  rv = WriteHead(framing);
  NS_ENSURE_SUCCESS(rv, rv);
  mStep = SendStep::Finish;
  if (!mNoBody && (framing != Framing::Length || mBodyLength != 0)) return SendBody(chunked);
  return FinishResponse();
}

nsresult nsHttpdResponse::ContinueResponse() { return SendRest(); }

nsresult nsHttpdResponse::FinishResponse() {
  if (mBody) {
    mBody->Close();
    mBody = nullptr;
  }
  nsresult rv = mBufferedOutput->Flush();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SendUnsent();
  if (NS_SUCCEEDED(rv)) rv = SendHeldBack();
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mOutput->Flush();
  NS_ENSURE_SUCCESS(rv, rv);
  Reset();
  return NS_OK;
}
