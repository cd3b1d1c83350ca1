// The "resource:" scheme. "resource://<root>/<path>" stands for <path> below
// the URL its root is mapped to; "app" and "gre" map to the run tree. A
// resource URI names nothing outside its root: ".." that would climb above
// it, encoded or not, is refused when the URI is made and again when it is
// resolved.
#include <map>
#include <mutex>

#include "net/Escape.h"
#include "net/StandardURL.h"
#include "net/StringView.h"
#include "net/URIParser.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsEscape.h"
#include "nsIChannel.h"
#include "nsIIOService.h"
#include "nsIResProtocolHandler.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/AnswerValue.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/FailureCodes.h"
#include "vemto/HostEnvironment.h"
#include "vemto/ModuleFactories.h"

namespace vemto::net {

namespace {

// What a base URL's relative references resolve below: its spec without
// query and reference, up to the last "/" of its path.
std::string DirectoryPrefixOf(nsIURI* base) {
  nsAutoCString spec;
  if (NS_FAILED(base->GetSpecIgnoringRef(spec))) return {};
  std::string text(View(spec));
  text = text.substr(0, text.find('?'));
  return text.substr(0, text.rfind('/') + 1);
}

}  // namespace

class ResProtocolHandler final : public nsIResProtocolHandler {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPROTOCOLHANDLER
  NS_DECL_NSIRESPROTOCOLHANDLER

  // Maps "app" and "gre" to the run tree of the host environment.
  nsresult Init();

 private:
  ~ResProtocolHandler() = default;
  nsCOMPtr<nsIURI> Substitution(const std::string& root);

  std::mutex mLock;
  std::map<std::string, nsCOMPtr<nsIURI>> mSubstitutions;
};

NS_IMPL_ISUPPORTS(ResProtocolHandler, nsIResProtocolHandler, nsIProtocolHandler)

nsresult ResProtocolHandler::Init() {
  std::string runTree = GetHostEnvironment().runTreeDir;
  // Without a run tree the roots stay unmapped rather than naming "/".
  if (runTree.empty()) return NS_OK;
  if (runTree.back() != '/') runTree += '/';
  if (runTree[0] != '/') return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  const std::string spec = "file://" + EscapeURLParts(runTree, esc_FilePath | esc_Forced);
  RefPtr<StandardURL> base = new StandardURL(true);
  if (nsresult rv = base->Init(
          nsDependentCSubstring(spec.data(), nsACString::size_type(spec.size())), nullptr);
      NS_FAILED(rv))
    return rv;
  mSubstitutions["app"] = base.get();
  mSubstitutions["gre"] = base.get();
  return NS_OK;
}

nsCOMPtr<nsIURI> ResProtocolHandler::Substitution(const std::string& root) {
  std::lock_guard<std::mutex> guard(mLock);
  auto found = mSubstitutions.find(root);
  return found == mSubstitutions.end() ? nullptr : found->second;
}

NS_IMETHODIMP ResProtocolHandler::GetScheme(nsACString& aScheme) {
  aScheme.AssignLiteral("resource");
  return NS_OK;
}

NS_IMETHODIMP ResProtocolHandler::GetDefaultPort(int32_t* aDefaultPort) {
  return vemto::AnswerValue(aDefaultPort, -1);
}

NS_IMETHODIMP ResProtocolHandler::NewURI(const nsACString& aSpec, const char* /*charset*/,
                                         nsIURI* aBaseURI, nsIURI** _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  RefPtr<StandardURL> url;
  if (nsresult rv = NewURLOfScheme("resource", false, aSpec, aBaseURI, url); NS_FAILED(rv))
    return rv;
  nsAutoCString filePath;
  url->GetFilePath(filePath);
  if (url->ClimbedAboveRoot() || !DecodesToPlainPath(View(filePath))) return NS_ERROR_MALFORMED_URI;
  url.forget(_retval);
  return NS_OK;
}

NS_IMETHODIMP ResProtocolHandler::SetSubstitution(const nsACString& aRoot, nsIURI* aBaseURI) {
  if (aRoot.IsEmpty()) return NS_ERROR_INVALID_ARG;
  const std::string root = ToLowerASCII(View(aRoot));
  std::lock_guard<std::mutex> guard(mLock);
  if (aBaseURI)
    mSubstitutions[root] = aBaseURI;
  else
    mSubstitutions.erase(root);
  return NS_OK;
}

NS_IMETHODIMP ResProtocolHandler::GetSubstitution(const nsACString& aRoot, nsIURI** _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIURI> base = Substitution(ToLowerASCII(View(aRoot)));
  *_retval = nullptr;
  if (!base) return NS_ERROR_NO_ENTRY;
  base.forget(_retval);
  return NS_OK;
}

NS_IMETHODIMP ResProtocolHandler::GetProtocolFlags(uint32_t* aFlags) {
  return vemto::AnswerValue(aFlags, 0);
}

// A channel of the URL the resource stands for, that still reports the
// resource URI as its original URI.
NS_IMETHODIMP ResProtocolHandler::NewChannel2(nsIURI* aURI, nsISupports* aLoadInfo,
                                              nsIChannel** _retval) {
  if (!aURI || !_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  nsAutoCString resolved;
  if (nsresult rv = ResolveURI(aURI, resolved); NS_FAILED(rv)) return rv;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIChannel> channel;
  if (rv = io->NewChannel(resolved, nullptr, nullptr, getter_AddRefs(channel)); NS_FAILED(rv))
    return rv;
  channel->SetOriginalURI(aURI);
  if (aLoadInfo) channel->SetLoadInfo(aLoadInfo);
  channel.forget(_retval);
  return NS_OK;
}

NS_IMETHODIMP ResProtocolHandler::NewChannel(nsIURI* aURI, nsIChannel** _retval) {
  return NewChannel2(aURI, nullptr, _retval);
}

NS_IMETHODIMP ResProtocolHandler::AllowPort(int32_t, const char*, bool* _retval) {
  return vemto::AnswerValue(_retval, false);
}

NS_IMETHODIMP ResProtocolHandler::HasSubstitution(const nsACString& aRoot, bool* _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = Substitution(ToLowerASCII(View(aRoot))) != nullptr;
  return NS_OK;
}

NS_IMETHODIMP ResProtocolHandler::ResolveURI(nsIURI* aResURI, nsACString& _retval) {
  if (!aResURI) return NS_ERROR_NULL_POINTER;
  bool isResource = false;
  if (NS_FAILED(aResURI->SchemeIs("resource", &isResource)) || !isResource)
    return NS_ERROR_MALFORMED_URI;
  nsAutoCString root;
  if (nsresult rv = aResURI->GetHost(root); NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIURI> base = Substitution(ToLowerASCII(View(root)));
  if (!base) return NS_ERROR_NO_ENTRY;

  // The URI may come from anywhere, so its path is checked here again.
  nsAutoCString path;
  if (nsresult rv = aResURI->GetPath(path); NS_FAILED(rv)) return rv;
  std::string text(View(path));
  if (text.empty() || text[0] != '/') text.insert(0, "/");
  const std::string filePath = text.substr(0, text.find_first_of("?#"));
  bool climbed = false;
  if (RemoveDotSegments(filePath, &climbed) != filePath || climbed || !DecodesToPlainPath(filePath))
    return NS_ERROR_MALFORMED_URI;

  // "./" keeps a first segment holding ":" from reading as a scheme, and a
  // leading "//" from reading as an authority.
  nsAutoCString resolved;
  const std::string relative = "." + text;
  if (nsresult rv = base->Resolve(
          nsDependentCSubstring(relative.data(), nsACString::size_type(relative.size())), resolved);
      NS_FAILED(rv))
    return rv;
  const std::string prefix = DirectoryPrefixOf(base);
  if (prefix.empty() || View(resolved).substr(0, prefix.size()) != prefix)
    return NS_ERROR_MALFORMED_URI;
  _retval = resolved;
  return NS_OK;
}

namespace {

constexpr nsCID kResProtocolHandlerCID = NS_RESPROTOCOLHANDLER_CID;

}  // namespace

VEMTO_BUILTIN_CLASS(kResProtocolHandlerCID, NS_RESPROTOCOLHANDLER_CONTRACTID,
                    vemto::MakeEachTimeWithInit<ResProtocolHandler>);

}  // namespace vemto::net
