// The parts of the file-transfer state that touch the Kermit session: the
// line it logs when it opens one, and how it closes it.
#ifndef RADIOHUB_KERMIT_TRANSFERSTEPS_H
#define RADIOHUB_KERMIT_TRANSFERSTEPS_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vemto::radiohub {

// The preference whose value the device's pin code is; log lines mask it.
inline constexpr char kPinCodeKey[] = "pictureframe.wpan1.authentication.pincode";

// "[FT_init, path ... authentication mode ... pin is ******** return code
// = '...']": the pin code never reaches the log.
std::string FileTransferInitLine(std::string_view aRoot, std::string_view aMethod, int32_t aPin,
                                 long aResult);

struct TransferClosing {
  bool picturesRestored;
  int deinitResult;  // FT_deinit's
};

// Gives the pictures their names back, then closes the session whatever
// that gave: a session left open would refuse every later FT_init with 13.
// A failed restore is the caller's to report (it resets the serial line).
TransferClosing CloseFileTransfer(const std::function<bool()>& aRestorePictures);

}  // namespace vemto::radiohub

#endif
