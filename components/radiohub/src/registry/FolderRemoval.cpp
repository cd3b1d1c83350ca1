#include "registry/FolderRemoval.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "Log4Sequence.h"
#include "registry/DevicePaths.h"
#include "registry/RegistryFiles.h"
#include "vemto/HostEnvironment.h"
#include "vemto/NSPRErrors.h"

namespace vemto::radiohub {

namespace {

nsCOMPtr<nsILog4Logger> Logger() { return vemto::logservice::GetLogger("radioHub"); }

std::string Native(const char* aFixedPath) { return DevicePath(aFixedPath); }

// The profile root's native path, with its closing '/'.
std::string ProfileRoot() {
  std::string root = Native(kProfileRoot);
  if (root.empty() || root.back() != '/') root += '/';
  return root;
}

// A folder's name in the staging folder: its path under the profile root
// with '.' for '/' ("tavrin.06415678", "broadcaster_devices"). Role roots
// and device identifiers hold no '.', so the name reads back one way.
bool StagedName(const nsCString& aFixedPath, std::string* aName) {
  const std::string path(aFixedPath.get());
  const std::string root(kProfileRoot);
  if (!path.starts_with(root)) return false;
  std::string rest = path.substr(root.size());
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty() || rest.find('.') != std::string::npos || rest.front() == '/' ||
      rest.find("//") != std::string::npos)
    return false;
  std::replace(rest.begin(), rest.end(), '/', '.');
  *aName = rest;
  return true;
}

std::string OriginalPath(const std::string& aName) {
  std::string rest = aName;
  std::replace(rest.begin(), rest.end(), '.', '/');
  return Native((std::string(kProfileRoot) + rest).c_str());
}

bool Exists(const std::string& aPath, nsresult* aFailure) {
  struct stat info {};
  if (lstat(aPath.c_str(), &info) == 0) return true;
  *aFailure = errno == ENOENT ? NS_OK : NSResultFromErrno(errno);
  return false;
}

std::string Parent(const std::string& aPath) { return aPath.substr(0, aPath.rfind('/')); }

struct Staged {
  std::string original;  // native path
  std::string staged;    // native path in the staging folder
};

// Moves staged folders back, the last first, and removes the staging
// folder once it is empty; what cannot go back stays there for the next
// start.
void MoveBack(const std::vector<Staged>& aStaged, const std::string& aStaging) {
  const nsCOMPtr<nsILog4Logger> logger = Logger();
  bool whole = true;
  for (auto item = aStaged.rbegin(); item != aStaged.rend(); ++item) {
    if (rename(item->staged.c_str(), item->original.c_str()) == 0) continue;
    LOG4_ERROR(logger, "Could not move %s back (%s): the next start does", item->original.c_str(),
               strerror(errno));
    whole = false;
  }
  if (whole && rmdir(aStaging.c_str()) != 0)
    LOG4_ERROR(logger, "Could not remove %s: %s", aStaging.c_str(), strerror(errno));
  for (const Staged& item : aStaged) SyncNativePath(Parent(item.original).c_str());
  SyncNativePath(Native(kProfileRoot).c_str());
}

}  // namespace

nsresult FinishFolderRemoval() {
  const nsCOMPtr<nsILog4Logger> logger = Logger();
  // What a removal decided and could not delete: deleted now where it can
  // be, else left for the next time, out of sight and in nobody's way.
  const std::string profile = ProfileRoot();
  nsresult rv = NS_OK;
  if (DIR* folder = opendir(profile.c_str())) {
    std::vector<std::string> removed;
    while (const dirent* entry = readdir(folder))
      if (std::string(entry->d_name).starts_with(kRemovedPrefix)) removed.push_back(entry->d_name);
    closedir(folder);
    for (const std::string& name : removed) {
      LOG4_WARN(logger, "Deleting the folders a removal left: %s", name.c_str());
      if (NS_FAILED(
              RemoveDeviceTree(nsLiteralCString(kProfileRoot) + nsDependentCString(name.c_str()))))
        LOG4_ERROR(logger, "Could not delete %s%s: tried again at the next start", profile.c_str(),
                   name.c_str());
    }
    if (!removed.empty()) SyncNativePath(profile.c_str());
  }
  const std::string staging = Native(kRemovingFolder);
  if (!Exists(staging, &rv)) return rv;
  LOG4_WARN(logger, "Moving back the folders a removal cut short left: %s", staging.c_str());
  DIR* folder = opendir(staging.c_str());
  if (!folder) return NSResultFromErrno(errno);
  std::vector<Staged> staged;
  errno = 0;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    staged.push_back({OriginalPath(name), staging + "/" + name});
  }
  const int readError = errno;
  closedir(folder);
  if (readError) return NSResultFromErrno(readError);
  for (const Staged& item : staged) {
    nsresult found = NS_OK;
    if (Exists(item.original, &found) || NS_FAILED(found)) {
      // Never over a folder made since: both stay for someone to look at.
      LOG4_ERROR(logger, "%s is there again: %s left in %s", item.original.c_str(),
                 item.staged.c_str(), staging.c_str());
      return NS_FAILED(found) ? found : NS_ERROR_FILE_ALREADY_EXISTS;
    }
  }
  MoveBack(staged, staging);
  return Exists(staging, &rv) ? NS_ERROR_FAILURE : rv;
}

nsresult RemoveFoldersTogether(const std::vector<nsCString>& aFolders) {
  const nsCOMPtr<nsILog4Logger> logger = Logger();
  std::vector<Staged> present;
  const std::string staging = Native(kRemovingFolder);
  for (const nsCString& folder : aFolders) {
    std::string name;
    if (!StagedName(folder, &name)) return NS_ERROR_INVALID_ARG;
    const std::string original = Native(folder.get());
    Staged item{original.substr(0, original.find_last_not_of('/') + 1), staging + "/" + name};
    nsresult rv = NS_OK;
    if (Exists(item.original, &rv))
      present.push_back(item);
    else
      NS_ENSURE_SUCCESS(rv, rv);
  }
  if (present.empty()) return NS_OK;
  nsresult rv = FinishFolderRemoval();
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string profile = ProfileRoot();

  if (mkdir(staging.c_str(), kDirectoryMode) != 0) return NSResultFromErrno(errno);
  std::vector<Staged> moved;
  for (const Staged& item : present) {
    if (rename(item.original.c_str(), item.staged.c_str()) != 0) {
      rv = NSResultFromErrno(errno);
      break;
    }
    moved.push_back(item);
  }
  // The moves reach storage before the step that decides, so that no
  // crash keeps the decision without them.
  for (size_t i = 0; NS_SUCCEEDED(rv) && i < moved.size(); ++i)
    rv = SyncNativePath(Parent(moved[i].original).c_str());
  if (NS_SUCCEEDED(rv)) rv = SyncNativePath(staging.c_str());
  // A name no earlier removal left.
  std::string removed;
  if (NS_SUCCEEDED(rv)) {
    nsresult looked = NS_OK;
    for (unsigned n = 1; removed.empty() || Exists(removed, &looked); ++n)
      removed = profile + kRemovedPrefix + std::to_string(n);
    rv = looked;
  }
  if (NS_SUCCEEDED(rv) && rename(staging.c_str(), removed.c_str()) != 0)
    rv = NSResultFromErrno(errno);
  else if (NS_SUCCEEDED(rv) && NS_FAILED(rv = SyncNativePath(profile.c_str()))) {
    // Not known to be on storage: taken back when it can be, else it
    // stands as done.
    if (rename(removed.c_str(), staging.c_str()) != 0) {
      LOG4_ERROR(logger, "Removal of %u folders not flushed, kept: %s", unsigned(moved.size()),
                 strerror(errno));
      rv = NS_OK;
    }
  }
  if (NS_FAILED(rv)) {
    LOG4_ERROR(logger, "Removal of %u folders failed: every folder moved back",
               unsigned(present.size()));
    MoveBack(moved, staging);
    return rv;
  }
  const nsAutoCString fixed(nsLiteralCString(kProfileRoot) +
                            nsDependentCString(removed.c_str() + profile.size()));
  if (NS_FAILED(RemoveDeviceTree(fixed)) || NS_FAILED(SyncNativePath(profile.c_str())))
    LOG4_ERROR(logger, "Removed folders left in %s: the next start deletes them", removed.c_str());
  return NS_OK;
}

}  // namespace vemto::radiohub
