// A run of new folders, each inside the one made before it (an unpack of a
// deep member makes one): each is made, synced and opened relative to the
// folder before it, held open, so the kernel looks up one name per folder
// instead of every name of its path; a chain of n folders costs n lookups,
// not n squared. Durable as any folder made by path: the folder that gained
// the name is synced before the change answers.
//
// A commit keeps one chain while it makes folders and lets it go before any
// other change, which may move or remove what it holds (see Use).
#ifndef IO_FILE_FOLDERCHAIN_H
#define IO_FILE_FOLDERCHAIN_H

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

  // Whether `aPath` (a native path) names a folder directly inside the one
  // the chain ends in, and that one is open (opened now when it was not:
  // one that cannot be lets the chain go).
  bool ReachesParentOf(const nsACString& aPath);
  // Makes the folder `aPath`, which the chain reaches the parent of, syncs
  // the folder that gained its name and ends the chain in the new one. A
  // folder whose sync fails is taken away again. A failure lets the chain
  // go.
  nsresult MakeNext(const nsACString& aPath, uint32_t aPermissions);
  // Ends the chain in the folder `aPath`, just made by path once its
  // confinement was checked. It is opened when the next folder is made in
  // it, never through a link.
  void Restart(const nsACString& aPath);
  // The chain ends nowhere: no folder is made through it.
  void Release();

 private:
  nsCString mPath;
  int mDescriptor = -1;
};

}  // namespace vemto::webserver

#endif
