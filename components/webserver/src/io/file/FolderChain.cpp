#include "io/file/FolderChain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/file/DirectorySync.h"
#include "vemto/NSPRErrors.h"

namespace vemto::webserver {

namespace {

// A folder of the chain is never reached through a link: each is made by
// this process inside the one before, whose confinement was checked.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

thread_local FolderChain* tInUse = nullptr;

}  // namespace

FolderChain::Use::Use(FolderChain& aChain) : mOuter(tInUse) { tInUse = &aChain; }

FolderChain::Use::~Use() { tInUse = mOuter; }

FolderChain* FolderChain::InUse() { return tInUse; }

bool FolderChain::ReachesParentOf(const nsACString& aPath) {
  if (mPath.IsEmpty() || aPath.Length() <= mPath.Length() + 1) return false;
  if (!StringBeginsWith(aPath, mPath) || aPath.CharAt(mPath.Length()) != '/') return false;
  // One name more, neither "." nor "..": a path of the storage holds no
  // such name, and one that walked elsewhere would leave the chain.
  const nsDependentCSubstring leaf = Substring(aPath, mPath.Length() + 1);
  if (leaf.FindChar('/') >= 0 || leaf.EqualsLiteral(".") || leaf.EqualsLiteral("..")) return false;
  if (mDescriptor < 0) mDescriptor = ::open(mPath.get(), kFolderFlags);
  if (mDescriptor >= 0) return true;
  Release();
  return false;
}

nsresult FolderChain::MakeNext(const nsACString& aPath, uint32_t aPermissions) {
  if (!ReachesParentOf(aPath)) return NS_ERROR_UNEXPECTED;
  const nsCString leaf(Substring(aPath, mPath.Length() + 1));
  if (::mkdirat(mDescriptor, leaf.get(), mode_t(aPermissions & 07777)) != 0) {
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
  // the next one is made by path.
  const int next = ::openat(mDescriptor, leaf.get(), kFolderFlags);
  Release();
  if (next >= 0) {
    mPath = aPath;
    mDescriptor = next;
  }
  return NS_OK;
}

void FolderChain::Restart(const nsACString& aPath) {
  Release();
  mPath = aPath;
}

void FolderChain::Release() {
  if (mDescriptor >= 0) ::close(mDescriptor);
  mDescriptor = -1;
  mPath.Truncate();
}

}  // namespace vemto::webserver
