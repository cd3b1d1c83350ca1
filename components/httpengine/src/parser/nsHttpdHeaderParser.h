// Reads the head of a request (or the header block of a multipart part) from
// a stream and offers it as nsIHttpdHeader. Each connection keeps one parser
// and resets it before every request.
#ifndef HTTPENGINE_PARSER_NSHTTPDHEADERPARSER_H
#define HTTPENGINE_PARSER_NSHTTPDHEADERPARSER_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "nsIHttpdHeader.h"
#include "nsIInputStream.h"
#include "nsString.h"
#include "parser/HeadGrammar.h"
#include "parser/HeadResults.h"

class nsHttpdHeaderParser final : public nsIHttpdHeader,
                                  private vemto::httpengine::HeadGrammarListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDHEADER

  // The most bytes a head may take from its stream, its closing empty line
  // included. A longer one is refused with NS_ERROR_HTTPD_HEAD_TOO_LARGE
  // after exactly this many bytes were read.
  static constexpr uint32_t kMaxHeadSize = 64 * 1024;

  nsHttpdHeaderParser();

  // Reads one head from `stream`, one byte per read, so that nothing after
  // its empty line is taken from the stream whatever kind of stream it is.
  // With `headersOnly` the stream holds header lines only (a multipart
  // part): they are read as if after "GET / HTTP/1.1".
  //
  // NS_OK for a head the grammar accepts with a usable path;
  // NS_ERROR_HTTPD_BAD_PATH or NS_ERROR_HTTPD_HEAD_TOO_LARGE for the
  // refusals the loop answers; NS_ERROR_FAILURE for a head it cannot read;
  // a read failure as it came. The first failure met is the one returned;
  // what was read until then stays until Reset.
  nsresult Parse(nsIInputStream* stream, bool headersOnly);

  // Forgets everything of the last head.
  void Reset();

  // The stored value of a header, looked up exactly (names are stored in
  // lower case); null when there is none.
  const nsCString* FindHeader(const nsACString& name) const;

  // Whether a repeated "content-length" line disagreed with the first one,
  // which alone is stored.
  bool ContentLengthDisagrees() const { return mContentLengthDisagrees; }

 private:
  ~nsHttpdHeaderParser() = default;

  void OnMethod(std::string_view method) override;
  void OnTarget(std::string_view target) override;
  void OnQuery(std::string_view query) override;
  void OnHeader(std::string_view name, std::string_view value) override;

  // Keeps the first failure.
  void Fail(nsresult rv);
  // Feeds the grammar from the stream until it decides or the stream ends.
  void ReadHead(nsIInputStream* stream);

  nsCString mMethod;
  nsCString mRequestLineMethod;
  nsCString mNormalisedPath;
  nsString mPath;
  nsString mQuery;
  nsCString mRawQuery;
  bool mHasQuery = false;
  bool mContentLengthDisagrees = false;
  nsresult mStatus = NS_OK;
  vemto::httpengine::HeadGrammar mGrammar;
  std::unordered_map<std::string, nsCString> mHeaders;
};

#endif
