// The "file:" scheme: URLs of local files and back.
#include "net/StandardURL.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsIFileProtocolHandler.h"
#include "nsIFileURL.h"
#include "nsStreamUtils.h"
#include "nsString.h"
#include "vemto/AnswerValue.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ChannelBase.h"
#include "vemto/ModuleFactories.h"

namespace vemto::net {

namespace {

// Reads a local file; a missing file fails when the content is opened.
class FileChannel final : public ChannelBase<nsIChannel> {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  FileChannel(nsIURI* aURI, nsIFile* aFile, nsISupports* aLoadInfo)
      : ChannelBase(aURI, aLoadInfo), mFile(aFile) {
    // The size is read once, here, so a file that grows or shrinks later does not change the
    // announced length. If GetFileSize fails, the constructor still succeeds and simply sets no
    // length. mFile is dereferenced at once, so aFile must not be null.
    int64_t size = 0;
    if (NS_SUCCEEDED(mFile->GetFileSize(&size))) SetContentLength(size);
  }

 private:
  ~FileChannel() override = default;

  // Opens the file anew on each call, so constructing a channel holds no stream open.
  nsresult OpenContent(nsIInputStream** aStream) override {
    return NS_NewLocalFileInputStream(aStream, mFile);
  }

  // Const, so it can be read without a lock after construction; it also keeps the file object
  // alive as long as the channel.
  const nsCOMPtr<nsIFile> mFile;
};

NS_IMPL_ISUPPORTS(FileChannel, nsIChannel, nsIRequest)

}  // namespace

// Turns specs and files into StandardURL objects and such URLs into channels. The handler has no
// fields, so calls share no state. The way from a URL back to a file goes through nsIFileURL, so a
// URI object that lacks that interface is refused even if its spec starts with "file:".
class FileProtocolHandler final : public nsIFileProtocolHandler {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPROTOCOLHANDLER
  NS_DECL_NSIFILEPROTOCOLHANDLER

 private:
  ~FileProtocolHandler() = default;
};

NS_IMPL_ISUPPORTS(FileProtocolHandler, nsIFileProtocolHandler, nsIProtocolHandler)

NS_IMETHODIMP FileProtocolHandler::GetScheme(nsACString& aScheme) {
  aScheme.AssignLiteral("file");
  return NS_OK;
}

// -1 is the answer for a scheme without a default port, the same value DefaultProtocolHandler
// gives for schemes outside its table.
NS_IMETHODIMP FileProtocolHandler::GetDefaultPort(int32_t* aDefaultPort) {
  return vemto::AnswerValue(aDefaultPort, -1);
}

NS_IMETHODIMP FileProtocolHandler::NewURI(const nsACString& aSpec, const char* /*charset*/,
                                          nsIURI* aBaseURI, nsIURI** _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  // The reference stays in this RefPtr until NewURLOfScheme has succeeded; forget then hands it to
  // the caller without another AddRef. On failure the caller keeps the null stored above.
  RefPtr<StandardURL> url;
  if (nsresult rv = NewURLOfScheme("file", true, aSpec, aBaseURI, url); NS_FAILED(rv)) return rv;
  url.forget(_retval);
  return NS_OK;
}

NS_IMETHODIMP FileProtocolHandler::GetProtocolFlags(uint32_t* aFlags) {
  return vemto::AnswerValue(aFlags, 0);
}

NS_IMETHODIMP FileProtocolHandler::NewChannel2(nsIURI* aURI, nsISupports* aLoadInfo,
                                               nsIChannel** _retval) {
  if (!aURI || !_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  // Asks the object itself whether it can name a file instead of comparing scheme strings, because
  // aURI may be of any class.
  nsCOMPtr<nsIFileURL> fileURL = do_QueryInterface(aURI);
  if (!fileURL) return NS_ERROR_MALFORMED_URI;
  nsCOMPtr<nsIFile> file;
  // A URL that cannot be turned into a file fails here, before a channel exists. A file that is
  // merely absent is not checked for at this point.
  if (nsresult rv = fileURL->GetFile(getter_AddRefs(file)); NS_FAILED(rv)) return rv;
  RefPtr<FileChannel> channel = new FileChannel(aURI, file, aLoadInfo);
  channel.forget(_retval);
  return NS_OK;
}

// The older entry point: the same channel, with null as its load info.
NS_IMETHODIMP FileProtocolHandler::NewChannel(nsIURI* aURI, nsIChannel** _retval) {
  return NewChannel2(aURI, nullptr, _retval);
}

NS_IMETHODIMP FileProtocolHandler::AllowPort(int32_t, const char*, bool* _retval) {
  return vemto::AnswerValue(_retval, false);
}

NS_IMETHODIMP FileProtocolHandler::NewFileURI(nsIFile* aFile, nsIURI** _retval) {
  if (!aFile || !_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  // The flag matches the one NewURI passes for this scheme. The URL starts out empty and SetFile
  // fills it, so it must not be handed out before SetFile has succeeded.
  RefPtr<StandardURL> url = new StandardURL(true);
  if (nsresult rv = url->SetFile(aFile); NS_FAILED(rv)) return rv;
  url.forget(_retval);
  return NS_OK;
}

NS_IMETHODIMP FileProtocolHandler::GetFileFromURLSpec(const nsACString& aURL, nsIFile** _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  nsCOMPtr<nsIURI> uri;
  // Parsed without a base, through the same NewURI that other callers use, so a spec follows the
  // same rules on both ways. The temporary URI is released on return; only the file outlives the
  // call.
  if (nsresult rv = NewURI(aURL, nullptr, nullptr, getter_AddRefs(uri)); NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIFileURL> fileURL = do_QueryInterface(uri);
  if (!fileURL) return NS_ERROR_MALFORMED_URI;
  return fileURL->GetFile(_retval);
}

// Works on the text alone and builds no URL object. _retval is assigned only after success, so a
// failing call leaves the caller's string as it was.
NS_IMETHODIMP FileProtocolHandler::GetURLSpecFromFile(nsIFile* aFile, nsACString& _retval) {
  std::string spec;
  if (nsresult rv = FileURLSpecOf(aFile, spec); NS_FAILED(rv)) return rv;
  _retval.Assign(spec.data(), nsACString::size_type(spec.size()));
  return NS_OK;
}

namespace {

constexpr nsCID kFileProtocolHandlerCID = NS_FILEPROTOCOLHANDLER_CID;

}  // namespace

VEMTO_BUILTIN_CLASS(kFileProtocolHandlerCID, NS_FILEPROTOCOLHANDLER_CONTRACTID,
                    vemto::MakeEachTime<FileProtocolHandler>);

}  // namespace vemto::net
