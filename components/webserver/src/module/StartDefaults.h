// The default values the defaults files gave when the module loaded. A
// branch deleted during the run loses its defaults from the running store,
// while the next start reads the files again (they do not change during a
// run): the view of the next start reads a name the store holds no value
// for from here. The module keeps them when it loads, before anything of
// the run can delete a branch. In the web-server process the store is a
// mirror that read the defaults files at the process's start, before the
// player's state came: a process the player starts again keeps the files'
// defaults too, but for a name the player holds a value for, whose default
// is the player's (none, when its branch was deleted and the name set
// again since).
#ifndef NSWEBSERVER_STARTDEFAULTS_H
#define NSWEBSERVER_STARTDEFAULTS_H

#include "nsIPrefBranch.h"
#include "vemto/PrefValue.h"

namespace vemto::webserver {

// Keeps every default value the default branch `defaults` holds now,
// in place of any kept before.
void KeepStartDefaults(nsIPrefBranch* defaults);
// Lets them go (the module unloads).
void ForgetStartDefaults();
// The default value of `name` kept at start into `value`; false when the
// start read none (or nothing was kept).
bool ReadStartDefault(const char* name, vemto::prefs::PrefValue& value);

}  // namespace vemto::webserver

#endif
