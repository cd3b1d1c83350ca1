// What a line of the module's output is. Advertisements (a MAC address
// first) and notifications are recognised by their form before any keyword
// is looked for, so a device's advertised name never passes for the
// module's answer; other lines are the module's own, found by keyword
// anywhere in the line (a restarting module sends junk before its prompt).
#ifndef RADIOHUB_ENGINE_MODULELINES_H
#define RADIOHUB_ENGINE_MODULELINES_H

#include "nsString.h"

namespace vemto::radiohub {

enum class ModuleLine {
  Error,
  Acknowledge,
  DataMode,
  Notification,
  ReadValue,
  ConnectionEnd,
  Connected,
  NoConnection,
  Reboot,
  Prompt,  // only while one is awaited
  ListEnd,
  Broadcast,
  ScanResult,
  Other
};

ModuleLine ClassifyModuleLine(const nsACString& aLine, bool aPromptAwaited);

// The longest line the parser keeps; longer ones are dropped whole.
constexpr uint32_t kMostModuleLineBytes = 1024;

}  // namespace vemto::radiohub

#endif
