/*
 * Keeps a hierarchical URL as separate parts that are already normalised and escaped, and joins
 * them into text on demand. Init and SetSpec clean their input and have Parse split it into a
 * local Parts, which replaces mParts only on success, so a spec that is refused leaves the old URL
 * in place. The setters of single parts use the same helpers as Parse, because the getters join
 * the parts without escaping anything again. PrePath, SpecIgnoringRef and Spec build on one
 * another, and the comparisons work on their text. mClimbedAboveRoot is replaced together with the
 * whole URL; setters of single parts leave it alone.
 */
#include "net/StandardURL.h"

#include <algorithm>

#include "net/Escape.h"
#include "net/SameUriText.h"
#include "net/StringView.h"
#include "net/URIParser.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsEscape.h"
#include "nsLocalFile.h"

namespace vemto::net {

namespace {

// Shared by NormalizedPath and FileURLSpecOf, so that a path from a URL and one from a local file
// are encoded by the same set.
constexpr uint32_t kPathParts = esc_FilePath | esc_Param;
constexpr int32_t kMaxPort = 65535;

// Characters that cannot be part of a host name in any form.
bool IsForbiddenInHost(char c) {
  // Since "%" is in the list, a host with percent escapes such as "a%2Eb" is refused. Bytes
  // outside ASCII are not in it; they are kept, and GetAsciiHost escapes them.
  return std::string_view(" \"#%/:<>?@[\\]^`{|}").find(c) != std::string_view::npos;
}

bool IsIPv6Literal(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
  });
}

nsresult ParsePort(std::string_view text, int32_t& port) {
  if (text.empty()) {
    port = -1;
    return NS_OK;
  }
  // At most five digits, so the value cannot overflow before it is checked.
  if (text.size() > 5) return NS_ERROR_MALFORMED_URI;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return NS_ERROR_MALFORMED_URI;
    value = value * 10 + (c - '0');
  }
  // Five digits can still be too large: "65535" passes and "65536" does not.
  if (value > kMaxPort) return NS_ERROR_MALFORMED_URI;
  port = value;
  return NS_OK;
}

// host, "[v6]", host ":" port or "[v6]" ":" port. A bare IPv6 address is
// accepted when `portAllowed` is false (it is then the whole host).
nsresult ParseHostPort(std::string_view text, bool portAllowed, std::string& host, int32_t& port) {
  std::string_view hostText;
  std::string_view portText;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return NS_ERROR_MALFORMED_URI;
    // For "[::1]:80" close is 4, so the host is the three characters "::1" and the rest is ":80".
    // The host is stored without brackets; HostPort puts them back.
    hostText = text.substr(1, close - 1);
    if (!IsIPv6Literal(hostText)) return NS_ERROR_MALFORMED_URI;
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      // Only a port may follow the bracket, and nothing at all when ports are not allowed.
      if (rest[0] != ':' || !portAllowed) return NS_ERROR_MALFORMED_URI;
      portText = rest.substr(1);
    }
  } else if (!portAllowed && IsIPv6Literal(text)) {
    hostText = text;
  } else {
    // Where a port is allowed, a bare "::1" lands here: its first colon leaves an empty host and
    // ":1" as the port, which ParsePort refuses. That is why such an address needs its brackets.
    const size_t colon = text.find(':');
    hostText = text.substr(0, colon);
    if (colon != std::string_view::npos) {
      if (!portAllowed) return NS_ERROR_MALFORMED_URI;
      portText = text.substr(colon + 1);
    }
    if (std::any_of(hostText.begin(), hostText.end(), IsForbiddenInHost))
      return NS_ERROR_MALFORMED_URI;
  }
  int32_t parsedPort = -1;
  if (nsresult rv = ParsePort(portText, parsedPort); NS_FAILED(rv)) return rv;
  // The outputs are written only after both halves have passed, so SetHost and SetHostPort can
  // hand in the live fields and keep them unchanged on failure.
  host = ToLowerASCII(hostText);
  if (portAllowed) port = parsedPort;
  return NS_OK;
}

void ParseUserPass(std::string_view text, std::string& username, std::string& password) {
  // The first colon divides the two: "u:p:q" is the user "u" with the password "p:q". Without a
  // colon the password becomes empty, also when an earlier one was set.
  const size_t colon = text.find(':');
  username = EscapeURLParts(text.substr(0, colon), esc_Username);
  password = colon == std::string_view::npos ? std::string()
                                             : EscapeURLParts(text.substr(colon + 1), esc_Password);
}

std::string NormalizedPath(std::string_view path, bool* climbedAboveRoot) {
  std::string rooted =
      (path.empty() || path[0] != '/') ? "/" + std::string(path) : std::string(path);
  return EscapeURLParts(RemoveDotSegments(rooted, climbedAboveRoot), kPathParts);
}

std::string_view WithoutPrefix(std::string_view text, char prefix) {
  // Removes one mark at most. The result points into the caller's text and must not outlive it.
  if (!text.empty() && text[0] == prefix) text.remove_prefix(1);
  return text;
}

// The reference or the query: the text without its leading mark, escaped;
// an empty one is no part at all.
nsresult SetOptionalPart(const nsACString& aText, char aMark, uint32_t aEscape, bool& aHas,
                         std::string& aPart) {
  std::string cleaned;
  if (nsresult rv = CleanSpecText(View(aText), cleaned); NS_FAILED(rv)) return rv;
  std::string_view part = WithoutPrefix(cleaned, aMark);
  // An empty text or a lone mark switches the part off, so neither the part nor its mark shows in
  // the spec. Parse instead takes the flag as SplitReference reports it.
  aHas = !part.empty();
  aPart = EscapeURLParts(part, aEscape);
  return NS_OK;
}

}  // namespace

// Whether an object answers nsIFileURL is settled per object by the constructor's flag, though the
// class implements its methods for every URL. Callers can therefore query for nsIFileURL to find
// URLs made for files.
NS_INTERFACE_MAP_BEGIN(StandardURL)
NS_INTERFACE_MAP_ENTRY(nsIURI)
NS_INTERFACE_MAP_ENTRY(nsIURL)
NS_INTERFACE_MAP_ENTRY_CONDITIONAL(nsIFileURL, mAnswersFileURL)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIURI)
NS_INTERFACE_MAP_END

NS_IMPL_ADDREF(StandardURL)
NS_IMPL_RELEASE(StandardURL)

nsresult StandardURL::Parse(std::string_view spec, Parts& parts, bool* climbedAboveRoot) {
  URIReference ref = SplitReference(spec);
  if (!ref.hasScheme) return NS_ERROR_MALFORMED_URI;
  Parts parsed;
  parsed.scheme = ToLowerASCII(ref.scheme);
  if (ref.hasAuthority) {
    std::string_view authority = ref.authority;
    // The last "@" ends the user part, as a host cannot contain one: "u@v@h" has the user text
    // "u@v" and the host "h".
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      ParseUserPass(authority.substr(0, at), parsed.username, parsed.password);
      authority.remove_prefix(at + 1);
    }
    if (nsresult rv = ParseHostPort(authority, true, parsed.host, parsed.port); NS_FAILED(rv))
      return rv;
  }
  parsed.filePath = NormalizedPath(ref.path, climbedAboveRoot);
  parsed.hasQuery = ref.hasQuery;
  parsed.query = EscapeURLParts(ref.query, esc_Query);
  parsed.hasRef = ref.hasFragment;
  parsed.ref = EscapeURLParts(ref.fragment, esc_Ref);
  // The caller's parts are written only here, after every step that can fail.
  parts = std::move(parsed);
  return NS_OK;
}

nsresult StandardURL::Init(const nsACString& spec, nsIURI* base) {
  std::string cleaned;
  if (nsresult rv = CleanSpecText(View(spec), cleaned); NS_FAILED(rv)) return rv;
  std::string scheme;
  bool climbed = false;
  Parts parts;
  // A spec with its own scheme ignores the base altogether.
  if (ExtractScheme(cleaned, scheme)) {
    if (nsresult rv = Parse(cleaned, parts, &climbed); NS_FAILED(rv)) return rv;
  } else {
    if (!base) return NS_ERROR_MALFORMED_URI;
    // The base is read through its text, so it may be any nsIURI and not only a StandardURL.
    nsAutoCString baseSpec;
    if (nsresult rv = base->GetSpec(baseSpec); NS_FAILED(rv)) return rv;
    URIReference target =
        ResolveReference(SplitReference(View(baseSpec)), SplitReference(cleaned), &climbed);
    if (nsresult rv = Parse(Recompose(target), parts, &climbed); NS_FAILED(rv)) return rv;
  }
  mParts = std::move(parts);
  mClimbedAboveRoot = climbed;
  return NS_OK;
}

std::string StandardURL::HostPort() const {
  std::string out =
      mParts.host.find(':') != std::string::npos ? "[" + mParts.host + "]" : mParts.host;
  if (mParts.port != -1) out += ":" + std::to_string(mParts.port);
  return out;
}

std::string StandardURL::PrePath() const {
  std::string out = mParts.scheme + "://";
  // A password without a user name is still written, as ":pw@", so that parsing the text again
  // gives the same parts.
  if (!mParts.username.empty() || !mParts.password.empty()) {
    out += mParts.username;
    if (!mParts.password.empty()) out += ":" + mParts.password;
    out += "@";
  }
  return out + HostPort();
}

std::string StandardURL::SpecIgnoringRef() const {
  std::string out = PrePath() + mParts.filePath;
  // The flag decides, not the text, so a query that is present but empty keeps its "?".
  if (mParts.hasQuery) out += "?" + mParts.query;
  return out;
}

std::string StandardURL::Spec() const {
  std::string out = SpecIgnoringRef();
  if (mParts.hasRef) out += "#" + mParts.ref;
  return out;
}

void StandardURL::SetNormalizedFilePath(std::string_view path) {
  // No flag is passed, so mClimbedAboveRoot keeps the answer of the last full spec.
  mParts.filePath = NormalizedPath(path, nullptr);
}

// ---- nsIURI ----------------------------------------------------------------------

NS_IMETHODIMP StandardURL::GetSpec(nsACString& aSpec) {
  Assign(aSpec, Spec());
  return NS_OK;
}

// There is no base here, so a text without a scheme is refused, where Init could resolve it.
NS_IMETHODIMP StandardURL::SetSpec(const nsACString& aSpec) {
  std::string cleaned;
  if (nsresult rv = CleanSpecText(View(aSpec), cleaned); NS_FAILED(rv)) return rv;
  Parts parts;
  bool climbed = false;
  if (nsresult rv = Parse(cleaned, parts, &climbed); NS_FAILED(rv)) return rv;
  mParts = std::move(parts);
  mClimbedAboveRoot = climbed;
  return NS_OK;
}

NS_IMETHODIMP StandardURL::GetPrePath(nsACString& aPrePath) {
  Assign(aPrePath, PrePath());
  return NS_OK;
}

NS_IMETHODIMP StandardURL::GetScheme(nsACString& aScheme) {
  Assign(aScheme, mParts.scheme);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::SetScheme(const nsACString& aScheme) {
  if (!IsValidScheme(View(aScheme))) return NS_ERROR_MALFORMED_URI;
  // Only the scheme changes. mAnswersFileURL is const, so the interfaces the object answers stay
  // as they were.
  mParts.scheme = ToLowerASCII(View(aScheme));
  return NS_OK;
}

NS_IMETHODIMP StandardURL::GetUserPass(nsACString& aUserPass) {
  std::string out = mParts.username;
  if (!mParts.password.empty()) out += ":" + mParts.password;
  Assign(aUserPass, out);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::SetUserPass(const nsACString& aUserPass) {
  ParseUserPass(View(aUserPass), mParts.username, mParts.password);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::GetUsername(nsACString& aUsername) {
  Assign(aUsername, mParts.username);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::SetUsername(const nsACString& aUsername) {
  mParts.username = EscapeURLParts(View(aUsername), esc_Username);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::GetPassword(nsACString& aPassword) {
  Assign(aPassword, mParts.password);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::SetPassword(const nsACString& aPassword) {
  mParts.password = EscapeURLParts(View(aPassword), esc_Password);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::GetHostPort(nsACString& aHostPort) {
  Assign(aHostPort, HostPort());
  return NS_OK;
}

NS_IMETHODIMP StandardURL::SetHostPort(const nsACString& aHostPort) {
  std::string cleaned;
  if (nsresult rv = CleanSpecText(View(aHostPort), cleaned); NS_FAILED(rv)) return rv;
  // A text without a port resets the port: "b" set on "a:8080" leaves "b" with -1.
  return ParseHostPort(cleaned, true, mParts.host, mParts.port);
}

NS_IMETHODIMP StandardURL::GetHost(nsACString& aHost) {
  Assign(aHost, mParts.host);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::SetHost(const nsACString& aHost) {
  std::string cleaned;
  if (nsresult rv = CleanSpecText(View(aHost), cleaned); NS_FAILED(rv)) return rv;
  // The port of the URL is kept, and a text that carries one, such as "b:80", is refused. Both
  // "::1" and "[::1]" are accepted and stored as "::1".
  int32_t unusedPort = -1;
  return ParseHostPort(cleaned, false, mParts.host, unusedPort);
}

NS_IMETHODIMP StandardURL::GetPort(int32_t* aPort) {
  if (!aPort) return NS_ERROR_NULL_POINTER;
  *aPort = mParts.port;
  return NS_OK;
}

NS_IMETHODIMP StandardURL::SetPort(int32_t aPort) {
  // -1 is allowed because it removes the port from the text.
  if (aPort < -1 || aPort > kMaxPort) return NS_ERROR_MALFORMED_URI;
  mParts.port = aPort;
  return NS_OK;
}

// Includes the query and the reference, unlike GetFilePath.
NS_IMETHODIMP StandardURL::GetPath(nsACString& aPath) {
  std::string out = mParts.filePath;
  if (mParts.hasQuery) out += "?" + mParts.query;
  if (mParts.hasRef) out += "#" + mParts.ref;
  Assign(aPath, out);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::SetPath(const nsACString& aPath) {
  std::string cleaned;
  if (nsresult rv = CleanSpecText(View(aPath), cleaned); NS_FAILED(rv)) return rv;
  // Parsed as the rest of a URL so that "?" and "#" split it as they would there.
  Parts parts;
  std::string rooted = (cleaned.empty() || cleaned[0] != '/') ? "/" + cleaned : cleaned;
  // "//h/p" becomes "/.//h/p", which Parse reads as a path; removing the dot segment then gives
  // "//h/p" back.
  if (rooted.rfind("//", 0) == 0) rooted = "/." + rooted;  // never read as an authority
  // The scheme "x" only makes the text absolute for Parse and is thrown away. "a?b#c" is parsed as
  // "x:/a?b#c" and yields "/a", "b" and "c". What the new path lacks is cleared: "a" alone drops
  // the old query and reference.
  if (nsresult rv = Parse("x:" + rooted, parts, nullptr); NS_FAILED(rv)) return rv;
  mParts.filePath = std::move(parts.filePath);
  mParts.query = std::move(parts.query);
  mParts.hasQuery = parts.hasQuery;
  mParts.ref = std::move(parts.ref);
  mParts.hasRef = parts.hasRef;
  return NS_OK;
}

NS_IMETHODIMP StandardURL::Equals(nsIURI* aOther, bool* _retval) {
  return SameUriText(aOther, &nsIURI::GetSpec, Spec(), _retval);
}

NS_IMETHODIMP StandardURL::SchemeIs(const char* aScheme, bool* _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = aScheme && ToLowerASCII(aScheme) == mParts.scheme;
  return NS_OK;
}

NS_IMETHODIMP StandardURL::Clone(nsIURI** _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  // The flag is const and has to be given to the constructor; the other fields are copied below
  // without parsing again.
  RefPtr<StandardURL> copy = new StandardURL(mAnswersFileURL);
  copy->mParts = mParts;
  copy->mClimbedAboveRoot = mClimbedAboveRoot;
  copy.forget(_retval);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::Resolve(const nsACString& aRelativePath, nsACString& _retval) {
  std::string cleaned;
  if (nsresult rv = CleanSpecText(View(aRelativePath), cleaned); NS_FAILED(rv)) return rv;
  // The base is put together from the stored parts. Its reference is left out, since it plays no
  // part in resolving.
  URIReference base;
  base.hasScheme = true;
  base.scheme = mParts.scheme;
  base.hasAuthority = true;
  const std::string prePath = PrePath();
  base.authority = prePath.substr(mParts.scheme.size() + 3);
  base.path = mParts.filePath;
  base.hasQuery = mParts.hasQuery;
  base.query = mParts.query;
  URIReference ref = SplitReference(cleaned);
  std::string resolved = Recompose(ResolveReference(base, ref, nullptr));
  if (!ref.hasScheme) {
    // A relative reference: give the normalised form, as a URL made of it
    // would show. A reference with a scheme is taken as it is (RFC 3986, strict).
    Parts parts;
    if (nsresult rv = Parse(resolved, parts, nullptr); NS_FAILED(rv)) return rv;
    // A temporary URL that only lends its Spec. It is made on the heap because the destructor is
    // private and the reference count has to delete it.
    RefPtr<StandardURL> url = new StandardURL(false);
    url->mParts = std::move(parts);
    resolved = url->Spec();
  }
  Assign(_retval, resolved);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::GetAsciiSpec(nsACString& aAsciiSpec) {
  Assign(aAsciiSpec, EscapeURLParts(Spec(), esc_OnlyNonASCII));
  return NS_OK;
}

NS_IMETHODIMP StandardURL::GetAsciiHost(nsACString& aAsciiHost) {
  Assign(aAsciiHost, EscapeURLParts(mParts.host, esc_OnlyNonASCII));
  return NS_OK;
}

NS_IMETHODIMP StandardURL::GetRef(nsACString& aRef) {
  Assign(aRef, mParts.ref);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::SetRef(const nsACString& aRef) {
  return SetOptionalPart(aRef, '#', esc_Ref, mParts.hasRef, mParts.ref);
}

NS_IMETHODIMP StandardURL::EqualsExceptRef(nsIURI* aOther, bool* _retval) {
  return SameUriText(aOther, &nsIURI::GetSpecIgnoringRef, SpecIgnoringRef(), _retval);
}

NS_IMETHODIMP StandardURL::GetSpecIgnoringRef(nsACString& aSpecIgnoringRef) {
  Assign(aSpecIgnoringRef, SpecIgnoringRef());
  return NS_OK;
}

NS_IMETHODIMP StandardURL::GetHasRef(bool* aHasRef) {
  if (!aHasRef) return NS_ERROR_NULL_POINTER;
  *aHasRef = mParts.hasRef;
  return NS_OK;
}

// ---- nsIURL ----------------------------------------------------------------------

NS_IMETHODIMP StandardURL::GetFilePath(nsACString& aFilePath) {
  Assign(aFilePath, mParts.filePath);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::SetFilePath(const nsACString& aFilePath) {
  std::string cleaned;
  if (nsresult rv = CleanSpecText(View(aFilePath), cleaned); NS_FAILED(rv)) return rv;
  SetNormalizedFilePath(cleaned);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::GetQuery(nsACString& aQuery) {
  Assign(aQuery, mParts.query);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::SetQuery(const nsACString& aQuery) {
  return SetOptionalPart(aQuery, '?', esc_Query, mParts.hasQuery, mParts.query);
}

NS_IMETHODIMP StandardURL::GetDirectory(nsACString& aDirectory) {
  // For "/a/b.txt" the last "/" is at 2, so the first 3 characters, "/a/", are the directory. The
  // path always holds a "/", so the search succeeds.
  Assign(aDirectory, mParts.filePath.substr(0, mParts.filePath.rfind('/') + 1));
  return NS_OK;
}

NS_IMETHODIMP StandardURL::SetDirectory(const nsACString& aDirectory) {
  std::string cleaned;
  if (nsresult rv = CleanSpecText(View(aDirectory), cleaned); NS_FAILED(rv)) return rv;
  // Without the closing "/" the last directory would run into the file name: "/x" set on
  // "/a/b.txt" has to give "/x/b.txt" and not "/xb.txt".
  if (cleaned.empty() || cleaned.back() != '/') cleaned += '/';
  SetNormalizedFilePath(cleaned + mParts.filePath.substr(mParts.filePath.rfind('/') + 1));
  return NS_OK;
}

NS_IMETHODIMP StandardURL::GetFileName(nsACString& aFileName) {
  Assign(aFileName, mParts.filePath.substr(mParts.filePath.rfind('/') + 1));
  return NS_OK;
}

NS_IMETHODIMP StandardURL::SetFileName(const nsACString& aFileName) {
  std::string cleaned;
  if (nsresult rv = CleanSpecText(View(aFileName), cleaned); NS_FAILED(rv)) return rv;
  // A "/" in a name is encoded: a name never adds directories.
  const std::string name = EscapeURLParts(cleaned, esc_FileBaseName | esc_FileExtension);
  // The directory is kept and the joined path is normalised again. The query and the reference are
  // not touched.
  SetNormalizedFilePath(mParts.filePath.substr(0, mParts.filePath.rfind('/') + 1) + name);
  return NS_OK;
}

NS_IMETHODIMP StandardURL::GetFileBaseName(nsACString& aFileBaseName) {
  const std::string name = mParts.filePath.substr(mParts.filePath.rfind('/') + 1);
  // Cuts at the last dot: "b.tar.gz" has the base name "b.tar" and the extension "gz". A name
  // without a dot is returned whole.
  Assign(aFileBaseName, name.substr(0, name.rfind('.')));
  return NS_OK;
}

NS_IMETHODIMP StandardURL::SetFileBaseName(const nsACString& aFileBaseName) {
  nsAutoCString extension;
  // The result needs no check, as GetFileExtension always succeeds. The old extension is carried
  // over: "c" set on "b.txt" gives "c.txt".
  GetFileExtension(extension);
  nsAutoCString name(aFileBaseName);
  if (!extension.IsEmpty()) {
    name.Append('.');
    name.Append(extension);
  }
  return SetFileName(name);
}

NS_IMETHODIMP StandardURL::GetFileExtension(nsACString& aFileExtension) {
  const std::string name = mParts.filePath.substr(mParts.filePath.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  // A name without a dot and one that ends in a dot both give an empty extension.
  Assign(aFileExtension, dot == std::string::npos ? std::string() : name.substr(dot + 1));
  return NS_OK;
}

NS_IMETHODIMP StandardURL::SetFileExtension(const nsACString& aFileExtension) {
  nsAutoCString baseName;
  GetFileBaseName(baseName);
  // "gz" and ".gz" mean the same, and an empty extension also takes the dot away from the name.
  std::string_view extension = WithoutPrefix(View(aFileExtension), '.');
  nsAutoCString name(baseName);
  if (!extension.empty()) {
    name.Append('.');
    name.Append(extension.data(), nsACString::size_type(extension.size()));
  }
  return SetFileName(name);
}

// ---- nsIFileURL ------------------------------------------------------------------

NS_IMETHODIMP StandardURL::GetFile(nsIFile** aFile) {
  if (!aFile) return NS_ERROR_NULL_POINTER;
  *aFile = nullptr;
  // The output is already null at this point, so each refusal below leaves the caller with no
  // file.
  if (mParts.scheme != "file") return NS_ERROR_MALFORMED_URI;
  // Files of other machines cannot be reached from here.
  if (!mParts.host.empty() && mParts.host != "localhost") return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  // Has to look at the path while it is still encoded: once decoded, a "%2F" can no longer be told
  // from a real "/".
  if (!DecodesToPlainPath(mParts.filePath)) return NS_ERROR_MALFORMED_URI;
  const std::string path = Unescape(mParts.filePath, 0);
  return NS_NewNativeLocalFile(
      nsDependentCSubstring(path.data(), nsACString::size_type(path.size())), false, aFile);
}

NS_IMETHODIMP StandardURL::SetFile(nsIFile* aFile) {
  if (!aFile) return NS_ERROR_NULL_POINTER;
  std::string spec;
  // The path goes through the same text and the same Parse as a typed URL. The whole URL is
  // replaced, so any earlier host, user, query and reference are gone.
  if (nsresult rv = FileURLSpecOf(aFile, spec); NS_FAILED(rv)) return rv;
  Parts parts;
  if (nsresult rv = Parse(spec, parts, nullptr); NS_FAILED(rv)) return rv;
  mParts = std::move(parts);
  // The old flag described the replaced URL, and Parse was given none to fill, so it is cleared by
  // hand.
  mClimbedAboveRoot = false;
  return NS_OK;
}

nsresult NewURLOfScheme(const char* scheme, bool answersFileURL, const nsACString& aSpec,
                        nsIURI* aBaseURI, RefPtr<StandardURL>& url) {
  // The pointer is set before parsing and stays set on failure, so callers must go by the result
  // and not by the pointer.
  url = new StandardURL(answersFileURL);
  if (nsresult rv = url->Init(aSpec, aBaseURI); NS_FAILED(rv)) return rv;
  bool same = false;
  if (NS_FAILED(url->SchemeIs(scheme, &same)) || !same) return NS_ERROR_MALFORMED_URI;
  return NS_OK;
}

nsresult FileURLSpecOf(nsIFile* file, std::string& spec) {
  if (!file) return NS_ERROR_NULL_POINTER;
  nsAutoCString path;
  if (nsresult rv = file->GetNativePath(path); NS_FAILED(rv)) return rv;
  // Only absolute paths have a URL form. The check also guarantees that the escaped text below is
  // not empty when its last character is read.
  if (path.IsEmpty() || path.First() != '/') return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  // Forced: a "%" in a file name is a character of the name, not an escape.
  std::string escaped = EscapeURLParts(View(path), kPathParts | esc_Forced);
  bool isDirectory = false;
  // If the file system cannot tell, the path counts as a plain file, so a file that does not exist
  // yet still gets its spec.
  if (NS_SUCCEEDED(file->IsDirectory(&isDirectory)) && isDirectory && escaped.back() != '/')
    escaped += '/';
  spec = "file://" + escaped;
  return NS_OK;
}

}  // namespace vemto::net
