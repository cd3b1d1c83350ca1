// For tests that start the component model: a host environment over a fresh
// folder under the system's temporary folder, laid out as the host's:
//
//   <root>/profile                      the profile
//   <root>/dist/defaults/preferences    the run tree with its defaults folder
//
// The device root is the folder itself, or a sub-folder of it. Removing it
// puts the previous host environment back and deletes the folder, after
// giving write permission back to any folder a test took it from.
#ifndef VEMTO_TEMPORARYPROFILE_H
#define VEMTO_TEMPORARYPROFILE_H

#include <initializer_list>
#include <string>

#include "vemto/HostEnvironment.h"

namespace vemto::test {

class TemporaryProfile {
 public:
  TemporaryProfile() = default;
  TemporaryProfile(const TemporaryProfile&) = delete;
  TemporaryProfile& operator=(const TemporaryProfile&) = delete;
  ~TemporaryProfile() { Remove(); }

  // Makes <tmp>/<aPrefix>-XXXXXX and points the host environment at it;
  // aDeviceFolder, when given, names the device root under it (not made).
  // False when the folders cannot be made.
  bool Create(const std::string& aPrefix, const std::string& aDeviceFolder = "");
  void Remove();

  // Links each built module into <root>/components, starts the component
  // model and loads that folder, as the host does. Empty on success, else
  // what went wrong.
  std::string StartWithModules(std::initializer_list<const char*> aModulePaths);

  const std::string& Root() const { return mRoot; }
  std::string Profile() const { return mRoot + "/profile"; }
  std::string RunTree() const { return mRoot + "/dist"; }
  std::string DefaultPrefs() const { return RunTree() + "/defaults/preferences"; }

 private:
  std::string mRoot;
  HostEnvironment mSavedEnvironment;
};

}  // namespace vemto::test

#endif
