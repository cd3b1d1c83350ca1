// The response under construction for one connection, and the connection's
// output path: the head is assembled in a 4096-byte buffered stream, and the
// output face's Write frames body bytes as chunks and gzip-compresses them
// before they reach the socket. One connection's worker thread uses it.
#ifndef HTTPENGINE_RESPONSE_NSHTTPDRESPONSE_H
#define HTTPENGINE_RESPONSE_NSHTTPDRESPONSE_H

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nsCOMPtr.h"
#include "nsIHttpdResponse.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsIWebserverIOEntry.h"
#include "nsIWebserverOutputStream.h"
#include "nsString.h"
#include "response/ResponseHeaders.h"

class nsHttpdResponse final : public nsIHttpdResponse, public nsIOutputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDRESPONSE
  NS_DECL_NSIOUTPUTSTREAM

  static constexpr uint32_t kBufferSize = 4096;
  // What collects the head, and the body behind it when both fit: a head
  // with a small file leaves in one write.
  static constexpr uint32_t kSendBufferSize = 16384;
  // Bodies in memory up to this size are sent in one write with the head.
  static constexpr int64_t kInlineBodySize = 8192;
  // The Retry-After of a 503 for spent descriptors, in seconds: they come
  // back as other answers end.
  static constexpr char kShortageRetryAfterSeconds[] = "5";

  nsHttpdResponse();

  // Once per connection, before the first request.
  nsresult SetOutputStream(nsIOutputStream* aOutput);
  // Writes the whole response and flushes it; on success the response is
  // empty again. A failure leaves it as it was at the failing step. Where
  // the answer may wait for its client (SetMayWaitForOutput), nothing
  // waits for the socket: when the client takes no more, the answer keeps
  // the bytes it has made and not sent (one piece at most) and where it
  // is, and answers NS_BASE_STREAM_WOULD_BLOCK; ContinueResponse goes on
  // from there once the connection can be written to (again until it is
  // done, fails or would block). The bytes on the wire are the same
  // either way.
  nsresult SendResponse();
  nsresult ContinueResponse();
  void SetMayWaitForOutput(bool aMay) { mMayWaitForOutput = aMay; }
  // Back to the empty state of a new request on the same connection.
  void Reset();

  // Set by the request loop.
  void SetPublic(bool aPublic) { mPublic = aPublic; }
  void SetImmutable(bool aImmutable) { mImmutable = aImmutable; }
  void SetNoBody(bool aNoBody) { mNoBody = aNoBody; }
  void SetCompress(bool aCompress) { mCompress = aCompress; }
  // The request came as HTTP/1.0: no chunked coding (and so no gzip of the
  // engine's own); a body of unknown length ends with the connection.
  void SetHttp10(bool aHttp10) { mHttp10 = aHttp10; }
  // The last response sent ends where the connection does: it must close.
  bool EndedByClose() const { return mEndedByClose; }
  bool IsCacheable() const { return mCacheable; }
  bool HasHeader(const nsACString& aName) const;
  // The value set for a header; null when none is.
  const nsCString* FindHeader(const nsACString& aName) const;
  // 0 until a status is set.
  uint16_t Status() const { return mStatus; }
  // When a client refused for want of descriptors may ask again.
  void SetRetryAfter();

  // Writing primitives: into the head buffer, or straight to the socket.
  nsresult WriteToBuffer(const char* aData, uint32_t aLength);
  nsresult WriteToBuffer(const nsACString& aText);
  nsresult WriteCRLF();
  nsresult WriteToBuffer(uint32_t aValue, bool aHex);
  nsresult WriteToBuffer(uint64_t aValue, bool aHex);
  nsresult WriteStatusText();
  nsresult WriteBuffer(const char* aData, uint32_t aLength);
  nsresult WriteChunkHeader(uint32_t aSize);

 private:
  ~nsHttpdResponse();

  nsresult SetBodySource(nsIInputStream* aStream, bool aHasLength, int64_t aLength,
                         int64_t aOffset);
  // A string stream over a copy of the bytes, or over the caller's bytes.
  nsresult SetBodyBytes(const char* aData, uint32_t aLength, bool aShare);
  template <typename T>
  nsresult WriteNumber(T aValue, bool aHex);
  // The Date header's value for now.
  static void AppendDate(std::string& head);
  // How the head tells where the body ends.
  enum class Framing { Length, Chunked, Close, None };
  nsresult WriteHead(Framing aFraming);
  nsresult PrepareBody();
  // Turns the answer of a body that cannot begin (`aWhy`) into an error
  // answer: 403 refused, 503 descriptors spent, 500 otherwise.
  void AnswerUnreadableBody(nsresult aWhy);
  nsresult SkipOffset();
  void CheckErrorBody();
  void MakeErrorBody();
  bool IsValidated() const;
  bool IsCompressibleType() const;
  void DecideCompression();
  // Starts the body after the head: from its file where the connection
  // and the body allow it, else through this process.
  nsresult SendBody(bool aChunked);
  // Goes on from mStep to the end of the answer.
  nsresult SendRest();
  // What is left of a body sent from its file (mFileLeft); turns to
  // copying where the connection cannot send from a file.
  nsresult SendFileRest();
  // What is left of the body, framed and compressed as decided.
  nsresult CopyBody();
  // The body's last bytes: what is buffered, the end of the compressed
  // data and the closing chunk.
  nsresult EndBody();
  bool WritesWithoutWait() const { return mMayWaitForOutput && mSocket; }
  // Writes what the socket takes at once of the bytes (`aTaken`).
  nsresult WriteAtOnce(const char* aData, size_t aLength, size_t* aTaken);
  // Sends the bytes made and not yet sent: NS_BASE_STREAM_WOULD_BLOCK while
  // the client leaves some of them (nothing to do where writes wait).
  nsresult SendUnsent();
  // Sends what the connection's TLS layer holds back of the last record it
  // took; the next write would, but the answer's last one has none after
  // it. NS_BASE_STREAM_WOULD_BLOCK while some is left.
  nsresult SendHeldBack();
  // Closes the body and flushes what is buffered: the response is sent.
  nsresult FinishResponse();
  nsresult StartDeflate();
  nsresult FinishDeflate();
  // Frees the deflate state and returns its share of the budget: an answer
  // ended, or a connection kept alive between answers, holds none.
  void EndDeflate();

  nsCOMPtr<nsIOutputStream> mOutput;
  // mOutput where it is one of the server's connections.
  nsCOMPtr<nsIWebserverOutputStream> mSocket;
  // mOutput has been flushed once, which makes it hold partial segments.
  bool mOutputHeld = false;
  nsCOMPtr<nsIOutputStream> mBufferedOutput;
  uint16_t mStatus = 0;
  vemto::httpengine::ResponseHeaders mHeaders;
  nsCOMPtr<nsIInputStream> mBody;
  nsCOMPtr<nsIWebserverIOEntry> mEntry;
  int64_t mBodyLength = 0;
  int64_t mOffset = 0;
  bool mBodyBuffered = false;
  bool mHasLength = false;
  bool mChunked = false;
  bool mFirstChunk = true;
  bool mCompress = false;
  bool mForceCompress = false;
  bool mContinueSent = false;
  std::unique_ptr<char[]> mZBuffer;
  z_stream mZStream{};
  // The answer holds a share of what compressed answers may hold together.
  bool mDeflateShare = false;
  bool mPublic = false;
  bool mImmutable = false;
  bool mNoBody = false;
  bool mHttp10 = false;
  bool mEndedByClose = false;
  bool mCacheable = false;
  bool mMayWaitForOutput = false;
  // Where an answer that waits for its client goes on.
  enum class SendStep { File, Copy, Finish };
  SendStep mStep = SendStep::Finish;
  bool mBypassBuffer = false;
  // Bytes of a body sent from its file that the client has yet to take.
  uint64_t mFileLeft = 0;
  // Bytes taken from the body so far.
  uint64_t mBodyDone = 0;
  // Bytes made for the wire (head, chunk framing, body, compressed data)
  // that the client has not taken yet.
  std::string mUnsent;
  nsCString mServer;
  // The head being put together; kept to keep its room.
  std::string mHeadText;
};

#endif
