// The body of a multipart form read part by part: an input stream that
// hands out the current part's bytes and ends where the next delimiter
// (CR LF, "--" and the boundary) begins. Only a bounded window of the body
// is kept in memory, so a part of any size streams through to its consumer.
#ifndef HTTPENGINE_POST_MULTIPARTREADER_H
#define HTTPENGINE_POST_MULTIPARTREADER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"

class nsHttpdMultipartStream final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM

  // RFC 2046 allows boundaries of 1 to 70 characters.
  static constexpr size_t kMaxBoundary = 70;

  // `boundary` as the content type names it, without quotes.
  nsHttpdMultipartStream(nsIInputStream* body, std::string_view boundary);

  // Passes the rest of the current part (at first the preamble) and the
  // delimiter line that ends it. After the closing delimiter Finished() is
  // true and no part follows. A failure when the body ends early or the
  // delimiter is followed by neither CR LF nor "--".
  nsresult Next();
  bool Finished() const { return mFinished; }
  // Passes the rest of the form up to its closing delimiter, which nothing
  // but a line end may follow: a failure for a form that ends early or goes
  // on after it, whose part just read is not to be taken.
  nsresult Finish();
  // The body has ended: before the closing delimiter unless Finish() has
  // passed it, and then what was read of the part is not the whole part.
  bool Truncated() const { return mTruncated; }

 private:
  ~nsHttpdMultipartStream() = default;

  // Reads more of the body into the window; NS_ERROR_UNEXPECTED (and
  // Truncated()) when it has ended.
  nsresult Fill();
  size_t Buffered() const { return mBuffer.size() - mStart; }

  nsCOMPtr<nsIInputStream> mBody;
  const std::string mDelimiter;
  // Bytes read from the body and not handed out yet, from mStart on.
  std::string mBuffer;
  size_t mStart = 0;
  // No delimiter begins before mScanFrom; mFound is where the next one
  // begins, npos while it is not in the window.
  size_t mScanFrom = 0;
  size_t mFound = std::string::npos;
  bool mPartEnded = false;
  bool mFinished = false;
  bool mTruncated = false;
};

#endif
