/*
 * Builds a throwaway folder tree, points the process's host environment into it, and later undoes
 * both. A non-empty mRoot means that a tree and a saved environment exist: Remove does nothing
 * without one, and Create calls Remove first so that it can be used again. StartWithModules lays
 * its links under mRoot, so it needs a Create that succeeded.
 */
#include "vemto/TemporaryProfile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "vemto/ComponentRegistry.h"

namespace fs = std::filesystem;

namespace vemto::test {

bool TemporaryProfile::Create(const std::string& aPrefix, const std::string& aDeviceFolder) {
  Remove();
  std::error_code ec;
  const fs::path temporary = fs::temp_directory_path(ec);
  if (ec) return false;
  std::string pattern = (temporary / (aPrefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return false;
  // mkdtemp has put the real name in place of the X's. Once mRoot is set, Remove can undo even a
  // Create that fails further down.
  mRoot = pattern;
  mSavedEnvironment = GetHostEnvironment();
  fs::create_directories(Profile(), ec);
  if (!ec) fs::create_directories(DefaultPrefs(), ec);
  HostEnvironment env;
  env.profileDir = Profile();
  env.runTreeDir = RunTree();
  env.deviceRoot = aDeviceFolder.empty() ? mRoot : mRoot + "/" + aDeviceFolder;
  SetHostEnvironment(env);
  return !ec;
}

void TemporaryProfile::Remove() {
  if (mRoot.empty()) return;
  SetHostEnvironment(mSavedEnvironment);
  std::error_code ec;
  chmod(mRoot.c_str(), 0700);
  // Folders a test made unreadable become readable again so that they can
  // go; a read error ends that walk (the destructor runs this, and must not
  // throw), and what is left stays behind.
  fs::recursive_directory_iterator walk(mRoot, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && walk != end; walk.increment(ec)) {
    std::error_code kind;
    // The mode changes before increment steps into the folder. Links are passed over because chmod
    // would follow them and alter their target.
    if (walk->is_directory(kind) && !walk->is_symlink(kind)) chmod(walk->path().c_str(), 0700);
  }
  fs::remove_all(mRoot, ec);
  mRoot.clear();
}

std::string TemporaryProfile::StartWithModules(std::initializer_list<const char*> aModulePaths) {
  const fs::path components = fs::path(mRoot) / "components";
  std::error_code ec;
  fs::create_directories(components, ec);
  for (const char* path : aModulePaths) {
    if (ec) break;
    // The loop stops at the first error, as a later success would clear ec. Two modules of the
    // same file name fail here.
    fs::create_symlink(path, components / fs::path(path).filename(), ec);
  }
  if (ec) return "cannot lay out " + components.string() + ": " + ec.message();
  if (NS_FAILED(core::Startup())) return "the component model did not start";
  core::LoadReport report = core::LoadModulesFromDirectory(components.string());
  if (!report.errors.empty()) return report.errors.front();
  if (report.loaded.size() != aModulePaths.size()) return "not every module was loaded";
  return {};
}

}  // namespace vemto::test
