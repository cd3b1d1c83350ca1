// The content-type table behind both MIME services ("@mozilla.org/mime;1"
// of the host and "@vemto/mimeservice;1" of the platform): one class, two
// registrations.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsIFile.h"
#include "nsIMIMEService.h"
#include "nsISupportsImpl.h"
#include "nsIURI.h"
#include "nsString.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/FailureCodes.h"
#include "vemto/HostEnvironment.h"
#include "vemto/ModuleFactories.h"

namespace vemto::mime {
namespace {

constexpr nsCID kHostMimeServiceCID = NS_MIMESERVICE_CID;
constexpr nsCID kVemtoMimeServiceCID = NS_VEMTOMIMESERVICE_CID;

// The types the system itself serves. These win over the system's file,
// whose entries differ between distributions (js, xml, ico, ...). The first
// extension of a type is its primary one.
struct BuiltinType {
  const char* extension;
  const char* type;
};
// Keys must be lower case and without a dot, since lookups lower their input and then compare
// exactly. Row order matters where a type repeats: "jpg" stands before "jpeg" and so becomes the
// primary extension of image/jpeg.
constexpr BuiltinType kBuiltinTypes[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"xhtml", "application/xhtml+xml"},
    {"css", "text/css"},
    {"js", "application/javascript"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"wgt", "application/widget"},
    {"widget", "application/widget"},
    {"maff", "application/x-maff"},
    {"maf", "application/x-maff"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"txt", "text/plain"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
};

// Changes ASCII letters only, so the result doesn't depend on the locale and other bytes pass
// through.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// "html", ".HTML" and "Html" name one extension.
std::string NormalizeExtension(const nsACString& extension) {
  std::string text(extension.BeginReading(), extension.Length());
  // Just one leading dot is dropped; inner dots stay, so "tar.gz" is looked up whole.
  if (!text.empty() && text[0] == '.') text.erase(0, 1);
  return Lower(text);
}

// The extension of the last path segment, or empty.
std::string ExtensionOfName(const std::string& name) {
  std::string::size_type slash = name.rfind('/');
  std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string::size_type dot = leaf.rfind('.');
  // A missing or trailing dot gives an empty string, which TypeOf reports as NS_ERROR_NO_ENTRY.
  // "x/archive.tar.gz" gives "gz", while "a.b/readme" gives nothing because its dot is not in the
  // last segment.
  if (dot == std::string::npos || dot + 1 == leaf.size()) return std::string();
  return leaf.substr(dot + 1);
}

// Both maps are filled by the constructor and only read afterwards. The lookup methods reduce a
// URI, a file name or a bare extension to a lower-case extension and search for it.
class MimeService final : public nsIMIMEService {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIMIMESERVICE

  MimeService() {
    // Read once; the table never changes afterwards, so lookups need no lock.
    ReadSystemTypes(vemto::DevicePath("/etc/mime.types"));
    // The built-in rows come second and assign, so they replace what the file said. The set
    // records which types already had a built-in row: "html" becomes primary for text/html, and
    // "htm" then leaves it alone. Extensions that only the file knows remain.
    std::set<std::string> builtinTypes;
    for (const auto& entry : kBuiltinTypes) {
      mTypeByExtension[entry.extension] = entry.type;
      if (builtinTypes.insert(entry.type).second) mPrimaryExtension[entry.type] = entry.extension;
    }
  }

 private:
  ~MimeService() = default;

  // "type ext ext ..." lines; "#" starts a comment.
  void ReadSystemTypes(const std::string& path) {
    // If the file cannot be opened, the loop never runs and the built-in table stands alone.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::string::size_type hash = line.find('#');
      if (hash != std::string::npos) line.erase(hash);
      std::istringstream fields(line);
      std::string type, extension;
      // Skips blank lines, lines that held just a comment, and those whose first field is no type.
      if (!(fields >> type) || type.find('/') == std::string::npos) continue;
      type = Lower(type);
      while (fields >> extension) {
        extension = Lower(extension);
        // emplace keeps an existing entry, so the earliest line wins within the file. From
        // "image/jpeg jpeg jpg jpe" the primary is "jpeg" at this point; the built-in rows later
        // make it "jpg", and "jpe" still maps to image/jpeg.
        mTypeByExtension.emplace(extension, type);
        mPrimaryExtension.emplace(type, extension);
      }
    }
  }

  nsresult TypeOf(const std::string& extension, nsACString& type) {
    auto found = mTypeByExtension.find(extension);
    // On failure the caller's string is left as it was.
    if (extension.empty() || found == mTypeByExtension.end()) return NS_ERROR_NO_ENTRY;
    type.Assign(found->second.data(), found->second.size());
    return NS_OK;
  }

  std::map<std::string, std::string> mTypeByExtension;
  // First wins within one source only: a built-in type's primary extension replaces the one from
  // the file.
  std::map<std::string, std::string> mPrimaryExtension;  // the first one seen wins
};

NS_IMPL_ISUPPORTS(MimeService, nsIMIMEService)

NS_IMETHODIMP MimeService::GetTypeFromExtension(const nsACString& aFileExt, nsACString& aType) {
  return TypeOf(NormalizeExtension(aFileExt), aType);
}

NS_IMETHODIMP MimeService::GetTypeFromURI(nsIURI* aURI, nsACString& aType) {
  if (!aURI) return NS_ERROR_INVALID_ARG;
  nsAutoCString spec;
  nsresult rv = aURI->GetSpec(spec);
  if (NS_FAILED(rv)) return rv;
  std::string path(spec.BeginReading(), spec.Length());
  // The query and fragment go first, since they may contain dots and slashes: "b.js?v=1.2" must
  // give "js", not "2". Without either, find_first_of returns npos and substr keeps the whole
  // text.
  path = path.substr(0, path.find_first_of("?#"));
  return TypeOf(Lower(ExtensionOfName(path)), aType);
}

NS_IMETHODIMP MimeService::GetTypeFromFile(nsIFile* aFile, nsACString& aType) {
  if (!aFile) return NS_ERROR_INVALID_ARG;
  nsAutoCString leaf;
  nsresult rv = aFile->GetNativeLeafName(leaf);
  if (NS_FAILED(rv)) return rv;
  // The name alone decides; the file's content is not looked at.
  return TypeOf(Lower(ExtensionOfName(std::string(leaf.BeginReading(), leaf.Length()))), aType);
}

NS_IMETHODIMP MimeService::GetPrimaryExtension(const nsACString& aMimeType,
                                               const nsACString& aFileExt, nsACString& aResult) {
  std::string type = Lower(std::string(aMimeType.BeginReading(), aMimeType.Length()));
  std::string given = NormalizeExtension(aFileExt);
  auto found = mTypeByExtension.find(given);
  // The caller's extension is kept if it belongs to the requested type, even when it isn't the
  // primary one. For image/jpeg, ".JPEG" comes back as "jpeg", whereas "png" or an empty extension
  // falls through to the primary "jpg".
  if (!given.empty() && found != mTypeByExtension.end() && found->second == type) {
    aResult.Assign(given.data(), given.size());
    return NS_OK;
  }
  // The match is on the whole lowered string, so the type has to come without parameters.
  auto primary = mPrimaryExtension.find(type);
  if (primary == mPrimaryExtension.end()) return NS_ERROR_NO_ENTRY;
  aResult.Assign(primary->second.data(), primary->second.size());
  return NS_OK;
}

}  // namespace

// The host's MIME service and the platform's answer from the same table;
// each object reads the device's /etc/mime.types once.
VEMTO_BUILTIN_CLASS(kHostMimeServiceCID, NS_MIMESERVICE_CONTRACTID,
                    vemto::MakeEachTime<MimeService>);
VEMTO_BUILTIN_CLASS(kVemtoMimeServiceCID, NS_VEMTOMIMESERVICE_CONTRACTID,
                    vemto::MakeEachTime<MimeService>);

}  // namespace vemto::mime
