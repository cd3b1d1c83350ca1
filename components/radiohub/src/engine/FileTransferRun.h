// What one run of the file-transfer state keeps between serving the device
// and booking what it did on the device's record.
#ifndef RADIOHUB_ENGINE_FILETRANSFERRUN_H
#define RADIOHUB_ENGINE_FILETRANSFERRUN_H

#include "hub/nsRadioHub.h"

struct nsRadioHub::FileTransferRun {
  // The device as the run began, for the log lines written while the
  // monitor that guards the record is not held.
  nsCString id;
  nsCString psn;
  nsCString rxPower;

  // The last request: its file name (a DIR's is the whole listing), its
  // resends, and the result that ended the loop (0: the device ended it).
  nsCString lastName;
  uint32_t resends = 0;
  int result = 0;

  nsCString listing;  // the last successful DIR's text
  nsCString configurationTime;
  nsCString pictureTime;
  nsCString listingTime;
  bool configurationFetched = false;
  bool pictureFetched = false;
  bool firmwareFetched = false;
  bool listingDone = false;
};

namespace vemto::radiohub {

// Whether a request's name or a listing names a file the hub follows, by
// the devices' rule: a case-sensitive search in the text. An empty file
// name (an unset preference) names nothing: it would be found everywhere.
inline bool NamesFile(const nsACString& aText, const nsACString& aFile) {
  return !aFile.IsEmpty() && aText.Find(aFile) != kNotFound;
}

}  // namespace vemto::radiohub

#endif
