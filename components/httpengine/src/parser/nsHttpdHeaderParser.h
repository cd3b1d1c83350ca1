// Reads the head of a request (or the header block of a multipart part) from
// a stream and offers it as nsIHttpdHeader. Each connection keeps one parser
// and resets it before every request.
#ifndef HTTPENGINE_PARSER_NSHTTPDHEADERPARSER_H
#define HTTPENGINE_PARSER_NSHTTPDHEADERPARSER_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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
  // The longest path and path segment (decoded) a request may name: what a
  // file system names at most.
  static constexpr uint32_t kMaxPathSize = 4096;
  static constexpr uint32_t kMaxNameSize = 255;

  nsHttpdHeaderParser();

  // Reads one head from `stream`, one byte per read, so that nothing after
  // its empty line is taken from the stream whatever kind of stream it is.
  // With `headersOnly` the stream holds header lines only (a multipart
  // part): they are read as if after "GET / HTTP/1.1".
  //
  // NS_OK for a head the grammar accepts with a usable path;
  // NS_ERROR_HTTPD_BAD_PATH, NS_ERROR_HTTPD_BAD_REQUEST (blanks before a
  // colon) or NS_ERROR_HTTPD_HEAD_TOO_LARGE for the refusals the loop
  // answers; NS_ERROR_FAILURE for a head it cannot read;
  // a read failure as it came. The first failure met is the one returned;
  // what was read until then stays until Reset.
  nsresult Parse(nsIInputStream* stream, bool headersOnly);

  // What a request head that Parse accepted must also hold to be served:
  // NS_ERROR_HTTPD_VERSION_NOT_SUPPORTED for a major version other than 1,
  // NS_ERROR_HTTPD_BAD_REQUEST for two Host lines, or none on HTTP/1.1,
  // NS_ERROR_HTTPD_URI_TOO_LONG for a path no storage can name.
  // On NS_OK an absolute target's authority has become the Host value.
  nsresult CheckRequestHead();

  // Forgets everything of the last head.
  void Reset();

  // The stored value of a header, looked up exactly (names are stored in
  // lower case); null when there is none.
  const nsCString* FindHeader(const nsACString& name) const;
  // The same without a string made for the name.
  const nsCString* FindHeader(std::string_view name) const;

  // An HTTP/1.0 request: no chunked answer, no keep-alive unless asked.
  bool IsHttp10() const { return mVersionMajor == 1 && mVersionMinor == 0; }

  // Whether a repeated "content-length" line disagreed with the first one,
  // which alone is stored.
  bool ContentLengthDisagrees() const { return mContentLengthDisagrees; }

  // Whether the last Parse failed because the bytes were no request head
  // (rather than because they could not be read).
  bool HeadRefused() const {
    return mGrammar.State() == vemto::httpengine::HeadGrammar::Progress::Refused;
  }

 private:
  ~nsHttpdHeaderParser() = default;

  void OnMethod(std::string_view method) override;
  void OnTarget(std::string_view target) override;
  void OnQuery(std::string_view query) override;
  void OnFragment() override;
  void OnVersion(int major, int minor) override;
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
  int mVersionMajor = 1;
  int mVersionMinor = 1;
  uint32_t mHostLines = 0;
  // The authority of an absolute target ("http://authority/path"), which
  // stands for the Host line.
  nsCString mTargetAuthority;
  bool mAbsoluteTarget = false;
  nsresult mStatus = NS_OK;
  vemto::httpengine::HeadGrammar mGrammar;
  // Looked up by the caller's text without a key made for it.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  std::unordered_map<std::string, nsCString, NameHash, std::equal_to<>> mHeaders;
};

#endif
