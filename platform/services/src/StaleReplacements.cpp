// At start, before anything writes them, the temporary files that a kill
// left beside the files the platform replaces durably are removed: the
// stand-ins' state files, the kept host name and the cipher's key (the
// preference file's own are removed where it is loaded). Only the process
// that owns the profile does it: the web-server process starts while the
// player may be writing.
#include <string>

#include "vemto/BuiltinClasses.h"
#include "vemto/DurableFile.h"
#include "vemto/HostEnvironment.h"

namespace {

void RemoveStaleReplacementsAtStart() {
  const vemto::HostEnvironment& environment = vemto::GetHostEnvironment();
  if (environment.userPrefsFromPlayer) return;
  vemto::RemoveStaleReplacementsIn(vemto::DevicePath("/platform"));
  if (environment.profileDir.empty()) return;
  for (const char* name : {"/device-hostname", "/cipher.key"})
    vemto::RemoveStaleReplacements(environment.profileDir + name);
}

}  // namespace

VEMTO_BUILTIN_LIFECYCLE(RemoveStaleReplacementsAtStart, nullptr);
