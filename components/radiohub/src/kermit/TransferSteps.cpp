/*
 * Formats the log line of an opened file-transfer session and closes such a session, running the
 * caller's restore step first.
 */
#include "kermit/TransferSteps.h"

#include <string>

#include "kermit/FileTransfer.h"
#include "vemto/SecretPrefs.h"

namespace vemto::radiohub {

std::string FileTransferInitLine(std::string_view aRoot, std::string_view aMethod, int32_t aPin,
                                 long aResult) {
  std::string line = "[FT_init, path ";
  line += aRoot;
  line += " authentication mode ";
  line += aMethod;
  line += " pin is ";
  line += vemto::LoggedValue(kPinCodeKey, std::to_string(aPin));
  line += " return code = '" + std::to_string(aResult) + "']";
  return line;
}

TransferClosing CloseFileTransfer(const std::function<bool()>& aRestorePictures) {
  // An empty callback counts as restored; FT_deinit follows even when the callback answers false.
  const bool restored = !aRestorePictures || aRestorePictures();
  return {restored, FT_deinit()};
}

}  // namespace vemto::radiohub
