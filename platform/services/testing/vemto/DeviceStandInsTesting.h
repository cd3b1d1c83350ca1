// Test hooks of the device stand-ins (display, audio, LAN, WLAN, WWAN, DVB,
// capture and serial adapters, the clock, the restart service and the
// value records). Most knobs live in the stand-ins' state files,
// `<device-root>/platform/<kind>.json` (see the key list below); this header
// adds what a file cannot say.
//
// Per adapter entry: "fail": {"<Operation>": code} makes that operation
// answer the code; "null": ["<Operation>"] makes it hand out a null record;
// "refuse": ["<address>"] refuses that address text (NS_ERROR_INVALID_ARG);
// "successor": <index> names the entry that takes its place. At the top:
// "noList": true makes the system manager give no list for the kind;
// "adapters": [] an empty one.
#ifndef VEMTO_DEVICESTANDINSTESTING_H
#define VEMTO_DEVICESTANDINSTESTING_H

#include <string>

#include "nsID.h"
#include "nscore.h"

namespace vemto {

// From now on, until the platform's shutdown or the call with false, the
// platform class `cid` (and so its contract) cannot be made: requests answer
// NS_ERROR_FACTORY_NOT_REGISTERED. A service already handed out stays.
void SetClassUnavailable(const nsCID& cid, bool unavailable = true);

// Where a kind's state lives ("display", "audio", "lan", "wlan", "wwan",
// "dvb", "avcapture", "serial", "clock"), and the restart log.
std::string DeviceStandInFile(const std::string& kind);
std::string DeviceRestartLog();

}  // namespace vemto

#endif
