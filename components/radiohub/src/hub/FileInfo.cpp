// Whether an e-paper device shows the local copy of its picture (player
// process): the CRC of the file in the device's screenshot directory
// against the picture etag the web-server process last reported for it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "kermit/FileTransfer.h"
#include "registry/RegularFiles.h"

namespace {

constexpr char kPictureNamePref[] = "vemto.radio-hub.device.tavrin.*.pictureframe.picture.filename";

// The reported etag as the number it spells: 1 to 8 hexadecimal digits in
// either case, quoted or not. Anything else matches no file.
bool ReadEtag(const nsACString& aEtag, uint32_t* aValue) {
  nsAutoCString etag(aEtag);
  if (etag.Length() >= 2 && etag.First() == '"' && etag.Last() == '"')
    etag = Substring(etag, 1, etag.Length() - 2);
  if (etag.IsEmpty() || etag.Length() > 8) return false;
  uint32_t value = 0;
  for (uint32_t i = 0; i < etag.Length(); ++i) {
    const char c = etag.CharAt(i);
    uint32_t digit = 0;
    if (c >= '0' && c <= '9')
      digit = uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = uint32_t(c - 'A' + 10);
    else
      return false;
    value = value << 4 | digit;
  }
  *aValue = value;
  return true;
}

struct FileCloser {
  void operator()(FILE* aFile) const { fclose(aFile); }
};

}  // namespace

NS_IMETHODIMP nsRadioHub::GetFileInfo(uint32_t aBaseUriType, const nsACString& aBaseUri,
                                      bool* aInSync, nsACString& aLastUpdate) {
  HUB_TRACE_BEGIN();
  if (IsWebServerProcess()) return RefuseInWebServer();
  NS_ENSURE_ARG_POINTER(aInSync);
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  *aInSync = false;
  NS_ENSURE_TRUE(mPrefBranch, NS_ERROR_NOT_INITIALIZED);
  nsCString pictureName;
  char* name = nullptr;
  nsresult rv = mPrefBranch->GetCharPref(kPictureNamePref, &name);
  NS_ENSURE_SUCCESS(rv, rv);
  pictureName.Adopt(name);
  if (aBaseUriType != kPictureBaseUri) {
    LOG4_ERROR(mLogger, "File type is unknown Event unknown");
    return NS_ERROR_FAILURE;
  }
  // "<id>/<name>" and nothing else: the file lies in one device's
  // screenshot directory, whose name the id's number gives.
  int32_t id = -1;
  nsAutoCString fileName;
  rv = GetInfoFromTavrinScreenshotFilePath(aBaseUri, &id, fileName);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "Base URI is BASEURI_TAVRIN_PICTURE fileName %s tavrinId %d", fileName.get(),
             id);
  if (id < 1 || uint32_t(id) > mTavrins.size() || !mTavrins[id - 1]) {
    LOG4_ERROR(mLogger, "No tavrin of id %d.", id);
    return NS_ERROR_FAILURE;
  }
  const Tavrin& device = *mTavrins[id - 1];
  nsAutoCString path(mTmpDirPath);
  path.AppendLiteral("/screenshot/");
  path.AppendInt(id);
  path.Append('/');
  path.Append(fileName);

  nsAutoCString deviceEtag;
  if (fileName.Equals(pictureName, nsCaseInsensitiveCStringComparator())) {
    LOG4_DEBUG(mLogger, "Base URI is Screenshot pictureframe Picture Filename fileEtag %s",
               device.mPictureEtag.get());
    deviceEtag = device.mPictureEtag;
    aLastUpdate = device.mLastPictureTs;
  }
  if (deviceEtag.IsEmpty()) {
    LOG4_WARN(mLogger, "Couldn't get Etag from tavrin downloaded files");
    return NS_OK;
  }
  LOG4_DEBUG(mLogger, "Opening file %s", path.get());
  // The screenshot tree lies where other users can write: whatever stands
  // there under the picture's name is opened only when it is a regular
  // file, so a FIFO cannot hold this thread.
  const int fd = vemto::radiohub::OpenRegularFile(AT_FDCWD, path.get());
  const std::unique_ptr<FILE, FileCloser> file(fd >= 0 ? fdopen(fd, "rb") : nullptr);
  if (fd >= 0 && !file) close(fd);
  if (!file) {
    LOG4_DEBUG(mLogger, "Can't open the file, file doesn't exist result is not sync");
    return NS_OK;
  }
  uint32_t crc = 0;
  const int error = vemto::radiohub::FT_getFileCrc(file.get(), 0, 0, &crc);
  if (error != 0) {
    LOG4_ERROR(mLogger, "Error %u retrieving the CRC of the file, can't get status.",
               uint32_t(error));
    return NS_ERROR_FAILURE;
  }
  nsAutoCString localEtag;
  localEtag.AppendPrintf("%x", crc);
  LOG4_DEBUG(mLogger, "Etag from file is %s, etag from file on tavrin %s", localEtag.get(),
             deviceEtag.get());
  // The same number, however the device wrote it: a digit run found
  // somewhere in a longer etag is no match.
  uint32_t reported = 0;
  *aInSync = ReadEtag(deviceEtag, &reported) && reported == crc;
  LOG4_DEBUG(mLogger, "The file is %s sync, last update was %s", *aInSync ? "" : "not",
             PromiseFlatCString(aLastUpdate).get());
  HUB_TRACE_END();
  return NS_OK;
}
