// The storage manager: the one service through which the file methods
// reach the storage tree. It builds the mount tree from the mount-point
// records (preferences and the services of their category), rebuilds it
// when they change, resolves paths into entries across the storages
// mounted along them, and lists directories.
//
// Lock: the tree lock, shared for resolution, listings and the provider
// listing, exclusive for the swap of a rebuilt tree and for unmounts. It
// is taken before a transaction's own lock. The change listeners have no
// lock: they are used on the main thread, where rebuilds run.
#ifndef NSWEBSERVERIOMANAGER_H
#define NSWEBSERVERIOMANAGER_H

#include <prthread.h>

#include <atomic>
#include <memory>
#include <set>
#include <vector>

#include "io/manager/MountTree.h"
#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsIObserver.h"
#include "nsIPrefBranch.h"
#include "nsIPropertyBag2.h"
#include "nsIWebserverFileIOEntry.h"
#include "nsIWebserverIOManager.h"
#include "nsIWebserverIOManagerListener.h"
#include "nsIWebserverSecurity.h"
#include "nsReadWriteLock.h"
#include "nsWeakReference.h"

namespace vemto::webserver {
class MountRecord;
}

class nsWebserverIOManager final : public nsIWebserverIOManager,
                                   public nsIObserver,
                                   public nsThreadSafeSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERIOMANAGER
  NS_DECL_NSIOBSERVER

  using nsIOProviderNode = vemto::webserver::nsIOProviderNode;

  static constexpr const char* kMountPointsBranch = "vemto.webserver.io.mount-points.";
  static constexpr const char* kMountPointsCategory = "vemto.webserver.io.mount-points";
  // After a request for a rebuild, so that a burst of changes makes one.
  static constexpr uint32_t kReloadDelayMs = 100;

  nsWebserverIOManager() = default;

  // Makes the per-thread slot, takes the preference and storage security
  // services, starts watching the mount-point preferences and category
  // changes, and builds the tree. The first failure is answered.
  nsresult Init();

  // The reload loop: rebuilds while rebuilds are asked for. Answers the
  // last rebuild's result, NS_OK when it ran none.
  nsresult ManagePrefs();

  // Resolution without the package convention (the tree lock is taken).
  nsresult GetSimpleEntry(const nsAString& aPath, nsIWebserverContext* aContext,
                          nsIWebserverIOTransaction* aTransaction, uint16_t aFlags,
                          nsIWebserverIOEntry** aEntry);

 private:
  ~nsWebserverIOManager();

  // --- configuration (rebuild) ---
  nsresult ManagePrefsInner();
  // Reads one record and mounts what it names into aRoot.
  nsresult ManagePrefsChild(vemto::webserver::MountRecord& aRecord, nsIOProviderNode* aRoot);
  // What every mount of one record shares.
  struct MountParameters {
    nsCString contractId;
    int32_t priority;
    bool last;
    bool hasVariants;
    bool watching;
    nsString metadataDb;
    nsCOMPtr<nsIFile> temporaryDirectory;
  };
  // Makes one mount of the record: a new provider at the (expanded) mount
  // point, over the (expanded) base URI.
  nsresult MountRecordValue(vemto::webserver::MountRecord& aRecord,
                            const MountParameters& aParameters, nsIOProviderNode* aRoot,
                            const nsAString& aMountPoint, const nsAString& aBaseUri,
                            bool aHasVariable, const nsAString& aValue);
  // The values a record variable names: the names under a branch ("x."),
  // or the strings of a JSON list preference.
  nsresult ReadVariableValues(const nsCString& aVariable, std::vector<nsString>& aValues);
  void ObserveVariable(const nsCString& aVariable);
  void NotifyListeners();

  // --- unmounting ---
  using UmountFunction = bool (*)(nsIOProviderNode* aParent, const nsString& aKey,
                                  const nsACString& aSpec);
  nsresult UmountInner(const nsAString& aPath, const nsACString& aSpec, UmountFunction aUmount,
                       nsISupports** aGuard);
  void GetReloadGuard(nsISupports** aGuard);
  friend class nsWebserverIOReloadGuard;
  void ClearReloadGuard();

  // --- resolution and listing (the tree lock held shared) ---
  // The providers the context may read that are mounted at "/" and at
  // every directory prefix of the path, by precedence; aNode is the node
  // of the path's directory part, null when some segment has none.
  nsresult GetProviders(const nsAString& aPath, nsIWebserverContext* aContext,
                        vemto::webserver::ProviderList& aList, nsIOProviderNode*& aNode);
  // Whether the security service (when there is one) refuses the path.
  bool Refused(const nsAString& aPath, nsIWebserverContext* aContext);
  nsresult ResolveInTree(const nsAString& aPath, nsIWebserverContext* aContext, uint16_t aFlags,
                         nsIWebserverIOEntry** aEntry);
  // For a change: tells the write target which directories above it its
  // storage lacks while the tree shows them as directories. The target
  // makes them when the change is made, so a lookup (or a change refused
  // afterwards) leaves the storage as it was.
  void FindMissingParents(const nsAString& aPath, nsIWebserverContext* aContext,
                          nsIWebserverIOEntry* aEntry);

  // The package file of a package path; null (with NS_OK) when the path
  // names no existing file there.
  nsresult FindPackage(const nsAString& aPackagePath, nsIWebserverContext* aContext,
                       nsIWebserverIOTransaction* aTransaction,
                       nsCOMPtr<nsIWebserverFileIOEntry>& aPackage);

  struct ListingSink;
  nsresult List(const nsAString& aPath, nsIWebserverContext* aContext,
                nsIWebserverIOTransaction* aTransaction, ListingSink& aSink,
                nsISimpleEnumerator** aResult);
  nsresult ListChildren(const nsAString& aPath, nsIWebserverContext* aContext,
                        nsIWebserverIOTransaction* aTransaction, ListingSink& aSink);
  // The listing handed out as the one storage that holds the directory is
  // read, when nothing has to be merged by name (`aStreamed`); otherwise
  // the caller gathers it whole.
  nsresult ListStreamed(const nsAString& aPath, nsIWebserverContext* aContext,
                        nsIWebserverIOTransaction* aTransaction, ListingSink& aSink,
                        bool& aStreamed, nsISimpleEnumerator** aResult);
  // A folder of a package, its members read as they are asked for.
  nsresult ListPackageStreamed(const nsAString& aPath, nsIWebserverContext* aContext,
                               nsIWebserverIOTransaction* aTransaction, bool aWithEntries,
                               bool& aListed, nsISimpleEnumerator** aResult);
  // The storages along the path and the node of its directory, as
  // GetProviders finds them, and how many of them list the directory:
  // those down to the first that marks it (or one above it) deleted.
  nsresult ListedProviders(const nsAString& aPath, nsIWebserverContext* aContext,
                           vemto::webserver::ProviderList& aProviders, nsIOProviderNode*& aNode,
                           size_t& aListed);
  // The mount points directly below the directory the user may see.
  void AddMountedChildren(const nsAString& aPath, nsIWebserverContext* aContext,
                          nsIOProviderNode* aNode, ListingSink& aSink);
  nsresult ListPackages(const nsAString& aPath, nsIWebserverContext* aContext,
                        nsIWebserverIOTransaction* aTransaction, ListingSink& aSink, bool& aListed);

  struct ListenerRecord {
    nsCOMPtr<nsIWebserverIOManagerListener> holder;
    const void* key;  // the listener as it was added; never followed
  };

  std::atomic<bool> mReloadPending{false};
  std::atomic<bool> mReloadRunning{false};
  PRUintn mThreadSlot = 0;
  nsReadWriteLock mTreeLock;
  std::unique_ptr<nsIOProviderNode> mNode;
  nsCOMPtr<nsIPrefBranch> mPrefBranch;
  nsCOMPtr<nsIWebserverSecurity> mSecurity;
  // The variable preferences of the configuration, observed for changes.
  std::set<nsCString> mObservedPrefs;
  std::vector<ListenerRecord> mChangeListeners;
};

#endif
