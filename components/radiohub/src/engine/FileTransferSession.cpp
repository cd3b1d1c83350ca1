// The two ends of a file transfer with the current device: the directory the
// Kermit server serves, with the device's pictures and the firmware images
// linked in, and the session on the serial line; then the pictures' names
// given back and the session closed.
#include <string>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "kermit/FileTransfer.h"
#include "kermit/TransferSteps.h"
#include "registry/DevicePaths.h"
#include "vemto/HostEnvironment.h"

namespace {

// Where the firmware images for the devices are installed.
constexpr char kFirmwareDirectory[] = "/usr/lib/firmware/";

// While a transfer runs, the pictures of the screenshot directory carry this
// ending: a picture written meanwhile under the plain name is a new one.
const nsDependentCString kPicture("ppk");
const nsDependentCString kPictureInTransfer("ppk.transaction");

}  // namespace

nsCString nsRadioHub::ScreenshotDirectory(const Tavrin& aDevice) const {
  return mTmpDirPath + "/screenshot/"_ns + aDevice.mId + "/"_ns;
}

nsresult nsRadioHub::InitFileTransfer() {
  HUB_TRACE_BEGIN();
  const RefPtr<Tavrin> device = mConnectedTavrin;
  NS_ENSURE_TRUE(device, NS_OK);
  std::string root = vemto::DevicePath(vemto::radiohub::kFileTransferRoot +
                                       std::string(device->mPsn.get(), device->mPsn.Length()));
  if (mMaintenanceMode) {
    root += "/pairing/";
    LOG4_DEBUG(mLogger, "Mode is maintenance");
  } else {
    root += "/normal/";
    const nsCString screenshots = ScreenshotDirectory(*device);
    const nsDependentCString served(root.c_str());
    nsresult rv =
        MoveEveryFileWithExtension(screenshots, screenshots, kPicture, kPictureInTransfer, true);
    if (NS_SUCCEEDED(rv))
      rv = LinkEveryFileWithExtension(screenshots, served, kPictureInTransfer, kPicture);
    if (NS_FAILED(rv)) {
      LOG4_ERROR(mLogger, "Error in LinkEveryFileWithExtension for ppk files");
      ResetSerialAndRetry();
      return NS_OK;
    }
    const std::string firmware = vemto::DevicePath(kFirmwareDirectory);
    rv = LinkEveryFileWithExtension(nsDependentCString(firmware.c_str()), served, "rpk"_ns,
                                    "rpk"_ns);
    if (NS_FAILED(rv)) {
      LOG4_ERROR(mLogger, "Error in LinkEveryFileWithExtension for rpk files");
      ResetSerialAndRetry();
      return NS_OK;
    }
  }
  // The session reads the descriptor at every use: a reopened line is
  // followed.
  const int opened = vemto::radiohub::FT_init(0, root.c_str(), &mSerialHandle.descriptor);
  LOG4_DEBUG(mLogger, "%s",
             vemto::radiohub::FileTransferInitLine(
                 root,
                 std::string(device->mAuthenticationMethodConfig.get(),
                             device->mAuthenticationMethodConfig.Length()),
                 device->mPinCode, opened)
                 .c_str());
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::DeinitFileTransfer() {
  HUB_TRACE_BEGIN();
  const RefPtr<Tavrin> device = mConnectedTavrin;
  // The session is closed whatever the restore gives: one left open would
  // refuse every later transfer, and the next device would be served this
  // device's directory.
  const vemto::radiohub::TransferClosing closing = vemto::radiohub::CloseFileTransfer([&] {
    if (!device) return true;
    const nsCString screenshots = ScreenshotDirectory(*device);
    return NS_SUCCEEDED(
        MoveEveryFileWithExtension(screenshots, screenshots, kPictureInTransfer, kPicture, false));
  });
  if (!closing.picturesRestored) {
    LOG4_ERROR(mLogger, "Error in LinkEveryFileWithExtension for ppk files");
    ResetSerialAndRetry();
  }
  LOG4_DEBUG(mLogger, "[FT_deinit, return code = '%ld']", long(closing.deinitResult));
  HUB_TRACE_END();
  return NS_OK;
}
