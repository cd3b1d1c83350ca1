#include "io/file/FolderChain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "io/file/DirectorySync.h"
#include "io/file/FolderBeneath.h"
#include "vemto/NSPRErrors.h"

namespace vemto::webserver {

namespace {

// A folder of the chain is never reached through a link: each is made by
// this process inside the one before.
constexpr int kChainFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

thread_local FolderChain* tInUse = nullptr;

std::string_view ChainView(const nsACString& aText) {
  return std::string_view(aText.BeginReading(), aText.Length());
}

// A link or a step out of the storage where a folder should be is refused;
// a file there (ENOTDIR) or nothing answers as for a folder made by path.
nsresult OpenFailure(int aError) {
  return aError == ELOOP || aError == EXDEV ? NS_ERROR_FILE_ACCESS_DENIED
                                            : NSResultFromErrno(aError);
}

}  // namespace

FolderChain::Use::Use(FolderChain& aChain) : mOuter(tInUse) { tInUse = &aChain; }

FolderChain::Use::~Use() { tInUse = mOuter; }

FolderChain* FolderChain::InUse() { return tInUse; }

bool FolderChain::ReachesParentOf(const nsACString& aPath) const {
  if (mDescriptor < 0 || mPath.IsEmpty() || aPath.Length() <= mPath.Length() + 1) return false;
  if (!StringBeginsWith(aPath, mPath) || aPath.CharAt(mPath.Length()) != '/') return false;
  // One name more, neither "." nor "..": a path of the storage holds no
  // such name, and one that walked elsewhere would leave the chain.
  const nsDependentCSubstring leaf = Substring(aPath, mPath.Length() + 1);
  return leaf.FindChar('/') < 0 && !leaf.EqualsLiteral(".") && !leaf.EqualsLiteral("..");
}

nsresult FolderChain::MakeBelow(const nsACString& aRoot, const nsACString& aPath,
                                uint32_t aPermissions, struct stat& aMade) {
  if (!ReachesParentOf(aPath)) {
    Release();
    std::string_view parent;
    std::string_view leaf;
    std::string_view relative;
    if (!SplitLeaf(ChainView(aPath), parent, leaf) || leaf == "." || leaf == ".." ||
        !PathBelow(ChainView(aRoot), parent, relative)) {
      return NS_ERROR_FILE_ACCESS_DENIED;
    }
    const int root = OpenStorageRoot(ChainView(aRoot));
    if (root < 0) return NSResultFromErrno(errno);
    const int opened = OpenStorageFolder(root, ChainView(aRoot), parent);
    const int error = errno;
    ::close(root);
    if (opened < 0) return OpenFailure(error);
    mDescriptor = opened;
    mPath.Assign(parent.data(), uint32_t(parent.size()));
  }
  const nsCString leaf(Substring(aPath, mPath.Length() + (mPath.EqualsLiteral("/") ? 0 : 1)));
  if (::mkdirat(mDescriptor, leaf.get(), mode_t(aPermissions & 07777)) != 0 ||
      ::fstatat(mDescriptor, leaf.get(), &aMade, AT_SYMLINK_NOFOLLOW) != 0) {
    const nsresult rv = NSResultFromErrno(errno);
    Release();
    return rv;
  }
  const nsresult rv = SyncDescriptor(mDescriptor);
  if (NS_FAILED(rv)) {
    (void)::unlinkat(mDescriptor, leaf.get(), AT_REMOVEDIR);
    Release();
    return rv;
  }
  // Made and durable. A folder that cannot be opened only ends the chain:
  // the next one starts from the root again.
  const int next = ::openat(mDescriptor, leaf.get(), kChainFlags);
  Release();
  if (next >= 0) {
    mPath = aPath;
    mDescriptor = next;
  }
  return NS_OK;
}

void FolderChain::Release() {
  if (mDescriptor >= 0) ::close(mDescriptor);
  mDescriptor = -1;
  mPath.Truncate();
}

}  // namespace vemto::webserver
