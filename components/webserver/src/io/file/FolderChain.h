// A run of new folders, each inside the one made before it (an unpack of a
// deep member makes one): each is made, synced and opened relative to the
// folder before it, held open, so the kernel looks up one name per folder
// instead of every name of its path; a chain of n folders costs n lookups,
// not n squared. The first folder's parent is opened from the storage's
// root down with no link followed at any level (FolderBeneath), so a
// folder of the chain swapped for a link meanwhile is refused, never
// walked out of the storage; a link the storage holds to a folder of its
// own leads there (OpenStorageFolder), as it does for every other write. Durable as any folder made
// by path: the folder that gained the name is synced before the change answers.
//
// A commit keeps one chain while it makes folders and lets it go before any
// other change, which may move or remove what it holds (see Use).
#ifndef IO_FILE_FOLDERCHAIN_H
#define IO_FILE_FOLDERCHAIN_H

#include <sys/stat.h>

#include "nsString.h"

namespace vemto::webserver {

class FolderChain {
 public:
  // While it lives, the folders made on this thread go through `aChain`
  // (FolderChain::InUse); outside of one, every folder is made by path.
  class Use {
   public:
    explicit Use(FolderChain& aChain);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    FolderChain* const mOuter;
  };

  FolderChain() = default;
  ~FolderChain() { Release(); }
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

  // The chain folders are made through on this thread; null for none.
  static FolderChain* InUse();

  // Makes the folder `aPath` (a native path below the storage root
  // `aRoot`), syncs the folder that gained its name and ends the chain in
  // the new one; `aMade` is what was made. The parent is the folder the
  // chain ends in, or else is opened from the root down. A folder whose
  // sync fails is taken away again. A failure lets the chain go;
  // NS_ERROR_FILE_ACCESS_DENIED when a link stands in the way.
  nsresult MakeBelow(const nsACString& aRoot, const nsACString& aPath, uint32_t aPermissions,
                     struct stat& aMade);
  // The chain ends nowhere: no folder is made through it.
  void Release();

 private:
  // Whether `aPath` names a folder directly inside the one the chain ends
  // in, which is open.
  bool ReachesParentOf(const nsACString& aPath) const;

  nsCString mPath;
  int mDescriptor = -1;
};

}  // namespace vemto::webserver

#endif
