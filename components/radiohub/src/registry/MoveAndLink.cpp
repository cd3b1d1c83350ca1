// Moving and linking the entries of one extension between two directories:
// the pictures and firmware a transfer offers to a device.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "nsLocalFile.h"
#include "registry/FolderEntries.h"
#include "registry/RegistryFiles.h"
#include "vemto/AsciiChars.h"

namespace fs = std::filesystem;

namespace {

// Copies by length rather than up to a terminator, so the text need not end in a NUL; the copy
// does, which the c_str() calls below rely on.
std::string Std(const nsACString& aText) { return {aText.BeginReading(), aText.Length()}; }

// Compares the tail of the name with the suffix, dot included, folding ASCII letters only. With
// ".png", "A.PNG" matches, while a file named just ".png" does not, as nothing would be left
// before its extension.
bool EndsWithIgnoringCase(const std::string& aName, const std::string& aSuffix) {
  if (aName.size() <= aSuffix.size()) return false;  // the name must be longer
  for (size_t i = 0; i < aSuffix.size(); ++i) {
    // The size check above keeps this subtraction from wrapping: for "A.PNG" and ".png" it starts
    // at 5 - 4 = 1, the dot.
    const char a = aName[aName.size() - aSuffix.size() + i];
    const char b = aSuffix[i];
    if (vemto::ToAsciiLower(a) != vemto::ToAsciiLower(b)) return false;
  }
  return true;
}

// The entry's new name: its last extension replaced (unchanged when both
// extensions are the same).
std::string NewName(const std::string& aName, const std::string& aSrcExt,
                    const std::string& aDstExt) {
  // The extensions come without their dot, so the name's own dot stays: "Photo.JPG" from "jpg" to
  // "bmp" keeps 9 - 3 = 6 characters, "Photo.", and becomes "Photo.bmp". With equal extensions the
  // name keeps its own case, "Photo.JPG".
  if (aSrcExt == aDstExt) return aName;
  return aName.substr(0, aName.size() - aSrcExt.size()) + aDstExt;
}

// Flushes the destination, then the source directory.
nsresult SyncBoth(const std::string& aDst, const std::string& aSrc) {
  // The destination goes first so that a moved entry's new name is flushed before the loss of its
  // old one.
  for (const std::string& dir : {aDst, aSrc}) {
    nsCOMPtr<nsIFile> file;
    nsresult rv =
        NS_NewNativeLocalFile(nsDependentCString(dir.c_str()), false, getter_AddRefs(file));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = vemto::radiohub::SyncFile(file);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

}  // namespace

// Both directories must end in a slash, since names are appended to them as they are, and both
// extensions come without a dot. The first failure ends the pass; what was moved or erased before
// it stays so.
nsresult nsRadioHub::MoveEveryFileWithExtension(const nsACString& aSrcDir,
                                                const nsACString& aDstDir,
                                                const nsACString& aSrcExt,
                                                const nsACString& aDstExt, bool aEraseIfExists) {
  HUB_TRACE_BEGIN();
  const std::string src = Std(aSrcDir), dst = Std(aDstDir), suffix = "." + Std(aSrcExt);
  LOG4_DEBUG(mLogger,
             "Source directory : %s destination directory : %s file extension %s erase if exists "
             "in destination : %s",
             src.c_str(), dst.c_str(), suffix.c_str(), aEraseIfExists ? "yes" : "no");
  vemto::radiohub::FolderEntries entries(src);
  NS_ENSURE_TRUE(entries.Opened(), NS_ERROR_FILE_NOT_FOUND);
  std::error_code error;
  while (const fs::directory_entry* entry = entries.Next()) {
    const std::string name = entry->path().filename().string();
    if (!EndsWithIgnoringCase(name, suffix)) continue;
    const std::string from = src + name;
    LOG4_DEBUG(mLogger, "Found file with specified extension : file source path : %s",
               from.c_str());
    if (!fs::exists(from, error)) continue;  // a link whose target is gone
    const std::string to = dst + NewName(name, Std(aSrcExt), Std(aDstExt));
    LOG4_DEBUG(mLogger, "File destination path : %s", to.c_str());
    // Without aEraseIfExists the destination's entry wins and the source's is deleted, so a
    // completed pass takes the matching entry out of the source either way.
    if (fs::exists(to, error) && !aEraseIfExists) {
      LOG4_DEBUG(mLogger,
                 "Did not move file because destination exists and overwrite disable, erasing "
                 "file in source.");
      fs::remove(from, error);  // not recursive: a full directory stays and fails
      NS_ENSURE_TRUE(!error, NS_ERROR_FAILURE);
      continue;
    }
    // A rename replaces an existing destination file in one step, so no reader finds the name
    // missing in between. It cannot cross file systems: such a move fails here.
    fs::rename(from, to, error);
    NS_ENSURE_TRUE(!error, NS_ERROR_FAILURE);
    LOG4_DEBUG(mLogger, "Moved a file with specified extension from source to destination success");
  }
  nsresult rv = SyncBoth(dst, src);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

// The directories and extensions take the same form as for MoveEveryFileWithExtension. Each link
// stores the source path as given, so a relative aSrcDir would be resolved from the link's own
// folder. Existing destinations are left alone and the source entries stay.
nsresult nsRadioHub::LinkEveryFileWithExtension(const nsACString& aSrcDir,
                                                const nsACString& aDstDir,
                                                const nsACString& aSrcExt,
                                                const nsACString& aDstExt) {
  HUB_TRACE_BEGIN();
  const std::string src = Std(aSrcDir), dst = Std(aDstDir), suffix = "." + Std(aSrcExt);
  LOG4_DEBUG(mLogger, "Source directory : %s destination directory : %s file extension %s ",
             src.c_str(), dst.c_str(), suffix.c_str());
  vemto::radiohub::FolderEntries entries(src);
  NS_ENSURE_TRUE(entries.Opened(), NS_ERROR_FILE_NOT_FOUND);
  std::error_code error;
  while (const fs::directory_entry* entry = entries.Next()) {
    const std::string name = entry->path().filename().string();
    if (!EndsWithIgnoringCase(name, suffix)) continue;
    const std::string from = src + name;
    LOG4_DEBUG(mLogger, "Found file with specified extension : file source path : %s",
               from.c_str());
    // Only a file is served: a folder or a link of that name would let a
    // device's SEND write beyond the transfer folder.
    if (!fs::is_regular_file(fs::symlink_status(from, error))) {
      LOG4_DEBUG(mLogger, "Not a regular file, not linked : %s", from.c_str());
      continue;
    }
    const std::string to = dst + NewName(name, Std(aSrcExt), Std(aDstExt));
    LOG4_DEBUG(mLogger, "File destination path : %s", to.c_str());
    if (fs::exists(to, error)) {
      LOG4_DEBUG(mLogger, "Did not link file because destination exists.");
      continue;
    }
    LOG4_DEBUG(mLogger, "Creating link dest %s src %s", to.c_str(), from.c_str());
    if (symlink(from.c_str(), to.c_str()) != 0) {
      // The check above follows links, so a link whose target is gone counts as missing there and
      // is met only here. It is kept as it is, and the pass goes on with the next entry.
      if (errno == EEXIST) {
        LOG4_DEBUG(mLogger, "Link already exists");
        continue;
      }
      LOG4_ERROR(mLogger, "Try to create symlink : path = '%s', errno = '%ld'", from.c_str(),
                 long(errno));
      return NS_ERROR_FAILURE;
    }
  }
  // One flush serves the whole pass, and it runs even when nothing was linked.
  nsresult rv = SyncBoth(dst, src);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}
