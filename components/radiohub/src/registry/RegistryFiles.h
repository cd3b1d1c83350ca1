// The file rules of the device registry: who may read its entries, which
// identifiers may name a directory, how a change reaches storage, and how
// the volatile trees in world-writable places are walked.
#ifndef RADIOHUB_REGISTRY_REGISTRYFILES_H
#define RADIOHUB_REGISTRY_REGISTRYFILES_H

#include <string>
#include <vector>

#include "nsIFile.h"
#include "nsString.h"

namespace vemto::radiohub {

// Every directory and file the hub makes is its own: `.config` holds the
// devices' pins.
inline constexpr uint32_t kDirectoryMode = 0700;
inline constexpr uint32_t kFileMode = 0600;

// A MAC address names a broadcaster's directory (12 hexadecimal digits), a
// serial number an e-paper device's (8). Checks the text and upper-cases it
// in place, the one form every directory name and comparison uses; any
// other text is NS_ERROR_INVALID_ARG and is left as it was.
nsresult CanonicalMac(nsACString& aMac);
// The same for `aLength` digits: an advertised identifier holds 32.
nsresult CanonicalHex(nsACString& aText, uint32_t aLength);
nsresult CanonicalPsn(nsACString& aPsn);
// The same by device role (0 broadcaster: MAC, 1 e-paper device: serial
// number), with the fixed path of the role's root in `aRoot`.
nsresult CanonicalDeviceId(uint32_t aRole, nsACString& aId, nsACString& aRoot);

// Flushes one file or directory to storage; the flush's failure is the
// answer.
nsresult SyncFile(nsIFile* aFile);
// The same for a native path, unrecorded.
nsresult SyncNativePath(const char* aPath);

namespace testing {
// Told the native path of every entry SyncFile flushes. Null: nobody.
using SyncRecorder = void (*)(const char* aPath);
void SetSyncRecorder(SyncRecorder aRecorder);
}  // namespace testing

// Makes the directory `aFile` names when nothing is there (one level);
// `aMade` tells whether it did. Something else in the way is
// NS_ERROR_FILE_NOT_DIRECTORY.
nsresult MakeDirectory(nsIFile* aFile, bool* aMade = nullptr);

// Walks from `aBase` (a native path, made when missing) down `aLevels`,
// making each missing level a directory of the hub's own. A level that is a
// link, or a directory of another user, is refused with
// NS_ERROR_FILE_ACCESS_DENIED (others can write where these trees live);
// another kind of entry with NS_ERROR_FILE_NOT_DIRECTORY. With
// `aPrivateFirst`, the first level is also set to the hub's mode when it
// is there already. `aPath` receives the native path of the last level.
nsresult WalkVolatileTree(const std::string& aBase, const std::vector<std::string>& aLevels,
                          bool aPrivateFirst, std::string* aPath);

// The transfer tree's levels under /tmp/: "tavrin", "file_transfer", ...
nsresult WalkTransferTree(const std::vector<std::string>& aLevelsBelowFileTransfer,
                          std::string* aPath);

// Removes the entry `aName` of the transfer tree's folder at
// `aLevelsBelowFileTransfer`, reached as WalkTransferTree accepts each level
// but by descriptor and without making one: a link or another user's
// directory at a level is refused with NS_ERROR_FILE_ACCESS_DENIED, never
// followed. `aRecursive` removes a folder with everything below it (nothing
// followed, vemto/TreeRemoval.h); else only a file or link goes. A missing
// level or entry is no error; `aFound` tells whether the entry was there.
nsresult RemoveTransferEntry(const std::vector<std::string>& aLevelsBelowFileTransfer,
                             const std::string& aName, bool aRecursive, bool* aFound = nullptr);

}  // namespace vemto::radiohub

#endif
