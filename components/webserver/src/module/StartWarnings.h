// What a start says about values it takes from a preference file written on
// the device although the remote settings would refuse them: the server
// takes them as they are, and one WARN line each names the preference and
// what it does, so that an administrator who is kept out can find why.
#ifndef NSWEBSERVER_STARTWARNINGS_H
#define NSWEBSERVER_STARTWARNINGS_H

#include "nsIPrefBranch.h"

namespace vemto::webserver {

// Logs to the "webserver" logger. `prefs`: the store's root branch.
void WarnOfValuesThatKeepOut(nsIPrefBranch* prefs);

// A start that is to run the server, lacking a setting the server cannot
// run without after a defaults file could not be read whole, would stay up
// with no listener: it ends instead (vemto::FailStart), naming the settings
// and the files. True when it does.
bool EndStartWithoutNeededValues(nsIPrefBranch* prefs);

}  // namespace vemto::webserver

#endif
