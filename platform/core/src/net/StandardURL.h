// The URL of hierarchical schemes:
//   scheme "://" [username [":" password] "@"] host [":" port] filePath ["?" query] ["#" ref]
// The scheme and host are kept in lower case, dot segments are removed and
// what a part cannot carry as it is gets percent-encoded; ports are kept as
// given, default or not. Changes are made from one thread at a time; reading
// from several threads is safe.
#ifndef VEMTO_CORE_STANDARDURL_H
#define VEMTO_CORE_STANDARDURL_H

#include <string>
#include <string_view>

#include "mozilla/RefPtr.h"
#include "nsIFile.h"
#include "nsIFileURL.h"
#include "nsString.h"

namespace vemto::net {

class StandardURL final : public nsIFileURL {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIURI
  NS_DECL_NSIURL
  NS_DECL_NSIFILEURL

  // Only URLs made for the "file" scheme answer nsIFileURL.
  explicit StandardURL(bool answersFileURL) : mAnswersFileURL(answersFileURL) {}

  // Parses `spec`; a spec without a scheme is resolved against `base`.
  nsresult Init(const nsACString& spec, nsIURI* base);

  // Whether Init met a ".." with nothing left to remove, as in
  // "http://a/../x" or "../../x" against "http://a/b": RFC 3986 drops such
  // segments, but a handler that confines names to a root refuses them.
  bool ClimbedAboveRoot() const { return mClimbedAboveRoot; }

  struct Parts {
    std::string scheme;
    std::string username;  // percent-encoded, like every part below
    std::string password;
    std::string host;  // without brackets
    int32_t port = -1;
    std::string filePath;  // begins with "/"
    std::string query;
    std::string ref;
    bool hasQuery = false;
    bool hasRef = false;
  };

  // Parses an absolute spec (already cleaned).
  static nsresult Parse(std::string_view spec, Parts& parts, bool* climbedAboveRoot);

 private:
  ~StandardURL() = default;

  std::string Spec() const;
  std::string HostPort() const;
  std::string PrePath() const;
  std::string SpecIgnoringRef() const;
  // Replaces the file path, normalised and encoded as Parse does.
  void SetNormalizedFilePath(std::string_view path);

  Parts mParts;
  bool mClimbedAboveRoot = false;
  const bool mAnswersFileURL;
};

// The "file:" URL spec of a local file (directories end with "/").
nsresult FileURLSpecOf(nsIFile* file, std::string& spec);

// A protocol handler's new URL: aSpec against aBaseURI, which must come out
// in the handler's own scheme (another one is a caller's mix-up:
// NS_ERROR_MALFORMED_URI).
nsresult NewURLOfScheme(const char* scheme, bool answersFileURL, const nsACString& aSpec,
                        nsIURI* aBaseURI, RefPtr<StandardURL>& url);

}  // namespace vemto::net

#endif
