// Listing a directory of the storage tree: what every storage mounted
// along the path lists there, the storage of higher precedence winning,
// children hidden by deletion markers left out, the mount points directly
// below added, children the user may not see left out, and the request's
// staged changes laid over the result. A directory inside a package is
// listed from the package's member list instead.
#include <map>
#include <utility>
#include <vector>

#include "ListedChild.h"
#include "Log4Sequence.h"
#include "io/entry/ChildListings.h"
#include "io/entry/LazyChildren.h"
#include "io/entry/nsWebserverDirectoryEntry.h"
#include "io/file/ReservedNames.h"
#include "io/file/nsWebserverFileIOArchiveEntry.h"
#include "io/manager/DeletedPaths.h"
#include "io/manager/PackagePath.h"
#include "io/nsWebserverIOManager.h"
#include "io/transaction/nsWebserverIOTransaction.h"
#include "nsComponentManagerUtils.h"
#include "nsIProperty.h"
#include "nsIPropertyBag.h"
#include "nsISupportsPrimitives.h"
#include "nsIWebserverFileIOEntry.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"
#include "nsIZipReader.h"
#include "nsReadWriteLockGuards.h"
#include "nsStringEnumerator.h"

namespace {

// The storage's own transaction behind the interface; null for another
// implementation, whose staged changes the listings cannot see.
nsCOMPtr<nsWebserverIOTransaction> OwnTransaction(nsIWebserverIOTransaction* aTransaction) {
  return do_QueryInterface(aTransaction);
}

// The name of a child as a provider's listing hands it out.
nsresult NameOf(nsISupports* aItem, bool aWithEntries, nsAString& aName) {
  if (aWithEntries) {
    nsCOMPtr<nsIProperty> listed;
    return vemto::webserver::ListedChildName(aItem, listed, aName);
  }
  nsresult rv = NS_OK;
  nsCOMPtr<nsISupportsString> name = do_QueryInterface(aItem, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return name->GetData(aName);
}

}  // namespace

// The children gathered so far, by name (a directory's ending with "/"):
// with their entries for GetChildEntries, names only for GetChilds.
struct nsWebserverIOManager::ListingSink {
  ListingSink(bool aWithEntries, bool* aVisible) : withEntries(aWithEntries), visible(aVisible) {
    if (visible) *visible = true;
  }

  nsresult ListProvider(nsIWebserverIOProvider* aProvider, const nsAString& aPath,
                        nsISimpleEnumerator** aItems) const {
    return withEntries ? aProvider->GetChildEntries(aPath, aItems)
                       : aProvider->GetChilds(aPath, aItems);
  }

  nsresult ReadItem(nsISupports* aItem, nsAString& aName,
                    nsCOMPtr<nsIWebserverIOEntry>& aEntry) const {
    if (!withEntries) return NameOf(aItem, false, aName);
    nsCOMPtr<nsIProperty> listed;
    nsresult rv = vemto::webserver::ListedChildName(aItem, listed, aName);
    NS_ENSURE_SUCCESS(rv, rv);
    return vemto::webserver::ListedChildEntry(listed, aEntry);
  }

  // A refused child: GetChildEntries tells the caller that it hid one.
  void Hide() {
    if (withEntries && visible) *visible = false;
  }

  nsresult Answer(nsIWebserverIOTransaction* aTransaction, const nsAString& aPath,
                  nsISimpleEnumerator** aResult) {
    if (!withEntries) {
      std::set<nsString> names;
      for (const auto& [name, entry] : children) names.insert(name);
      if (nsCOMPtr own = OwnTransaction(aTransaction)) (void)own->FillNameSet(aPath, &names);
      return vemto::webserver::ListChildNames(
          [&](const vemto::webserver::NameSink& aSink) {
            for (const nsString& name : names) {
              nsresult rv = aSink(name);
              NS_ENSURE_SUCCESS(rv, rv);
            }
            return NS_OK;
          },
          aResult);
    }
    nsresult rv = NS_OK;
    nsCOMPtr<nsIWritablePropertyBag2> bag =
        do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    for (const auto& [name, entry] : children) {
      rv = bag->SetPropertyAsInterface(name, entry);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    if (nsCOMPtr own = OwnTransaction(aTransaction)) (void)own->FillNameBag(aPath, bag);
    nsCOMPtr<nsIPropertyBag> properties = do_QueryInterface(bag, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    return properties->GetEnumerator(aResult);
  }

  const bool withEntries;
  bool* const visible;
  std::map<nsString, nsCOMPtr<nsIWebserverIOEntry>> children;
};

NS_IMETHODIMP nsWebserverIOManager::GetChildEntries(const nsAString& aPath,
                                                    nsIWebserverContext* aContext,
                                                    nsIWebserverIOTransaction* aTransaction,
                                                    bool* aVisible, nsISimpleEnumerator** aResult) {
  ListingSink sink(true, aVisible);
  return List(aPath, aContext, aTransaction, sink, aResult);
}

NS_IMETHODIMP nsWebserverIOManager::GetChilds(const nsAString& aPath, nsIWebserverContext* aContext,
                                              nsIWebserverIOTransaction* aTransaction,
                                              bool* aVisible, nsISimpleEnumerator** aResult) {
  ListingSink sink(false, aVisible);
  return List(aPath, aContext, aTransaction, sink, aResult);
}

nsresult nsWebserverIOManager::List(const nsAString& aPath, nsIWebserverContext* aContext,
                                    nsIWebserverIOTransaction* aTransaction, ListingSink& aSink,
                                    nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // A directory's path: absolute, with its final "/".
  NS_ENSURE_TRUE(!aPath.IsEmpty() && aPath.First() == u'/' && aPath.Last() == u'/',
                 NS_ERROR_INVALID_ARG);
  bool streamed = false;
  nsresult rv = ListStreamed(aPath, aContext, aTransaction, aSink, streamed, aResult);
  if (NS_FAILED(rv) || streamed) return rv;
  rv = ListChildren(aPath, aContext, aTransaction, aSink);
  NS_ENSURE_SUCCESS(rv, rv);
  return aSink.Answer(aTransaction, aPath, aResult);
}

namespace {

bool IsMarkerName(const nsAString& aName) {
  const bool directory = !aName.IsEmpty() && aName.Last() == u'/';
  return StringEndsWith(Substring(aName, 0, aName.Length() - (directory ? 1 : 0)),
                        nsDependentString(vemto::webserver::kDeletionMarkerSuffix));
}

// A member of the package as a child of the listed folder (`aPrefix`
// inside the package): `aIsChild` false for a member deeper or elsewhere,
// for one a request cannot name, and for one too large to serve (the
// others still list).
nsresult PackageChild(nsIZipReader* aReader, const nsACString& aMember, const nsAString& aPrefix,
                      const nsAString& aPath, nsIWebserverFileIOEntry* aPackageFile,
                      bool aWithEntries, nsString& aRelative, nsCOMPtr<nsIWebserverIOEntry>& aEntry,
                      bool& aIsChild) {
  aIsChild = false;
  const NS_ConvertUTF8toUTF16 name(aMember);
  if (name.Length() <= aPrefix.Length() || !StringBeginsWith(name, aPrefix)) return NS_OK;
  aRelative = Substring(name, aPrefix.Length());
  const int32_t slash = aRelative.FindChar(u'/');
  if (slash >= 0 && uint32_t(slash) != aRelative.Length() - 1) return NS_OK;
  // A name no request could name again (a backslash, a dot segment) is not listed.
  if (!vemto::webserver::IsReachableMemberName(aRelative)) return NS_OK;
  const bool memberIsDirectory = slash >= 0;
  aEntry = nullptr;
  if (aWithEntries) {
    uint64_t size = 0;
    if (!memberIsDirectory) {
      nsresult rv = vemto::webserver::MemberSize(aReader, aMember, size);
      if (rv == NS_ERROR_FAILURE) return NS_OK;
      NS_ENSURE_SUCCESS(rv, rv);
    }
    aEntry = new nsWebserverFileIOArchiveEntry(aPath + aRelative, memberIsDirectory, size,
                                               aPackageFile, memberIsDirectory ? nullptr : aReader);
  }
  aIsChild = true;
  return NS_OK;
}

}  // namespace

nsresult nsWebserverIOManager::ListStreamed(const nsAString& aPath, nsIWebserverContext* aContext,
                                            nsIWebserverIOTransaction* aTransaction,
                                            ListingSink& aSink, bool& aStreamed,
                                            nsISimpleEnumerator** aResult) {
  aStreamed = false;
  // A request's staged changes are laid over the listing by name: the
  // listing is gathered whole.
  if (nsCOMPtr own = OwnTransaction(aTransaction); own && own->StagesChildrenOf(aPath)) {
    return NS_OK;
  }
  bool package = false;
  nsresult rv =
      ListPackageStreamed(aPath, aContext, aTransaction, aSink.withEntries, package, aResult);
  if (NS_FAILED(rv) || package) {
    aStreamed = package;
    return rv;
  }
  nsCOMPtr<nsIWebserverIOProvider> provider;
  nsString providerPath;
  {
    nsAutoSharedLock lock(&mTreeLock);
    vemto::webserver::ProviderList providers;
    nsIOProviderNode* node = nullptr;
    size_t listed = 0;
    rv = ListedProviders(aPath, aContext, providers, node, listed);
    NS_ENSURE_SUCCESS(rv, rv);
    // Storages laid over one another are merged by name: gathered whole.
    if (listed != 1) return NS_OK;
    provider = providers[0]->mProvider;
    providerPath = Substring(aPath, providers[0]->mMountPointLength);
    // The mount points below are few: taken now, under the tree's lock.
    AddMountedChildren(aPath, aContext, node, aSink);
  }
  nsCOMPtr<nsISimpleEnumerator> items;
  rv = aSink.ListProvider(provider, providerPath, getter_AddRefs(items));
  // A storage without the directory (or with a file in its place) holds
  // nothing of it; one that holds it but cannot read it fails the listing.
  if (rv != NS_ERROR_FILE_NOT_FOUND && rv != NS_ERROR_FILE_NOT_DIRECTORY) {
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    items = nullptr;
  }
  const bool withEntries = aSink.withEntries;
  RefPtr<nsWebserverIOManager> self(this);
  const nsString path(aPath);
  nsCOMPtr<nsIWebserverContext> context(aContext);
  // A child of the storage named like a mount point below is that mount
  // point's; one the user may not see is left out.
  auto shown = [self, path, context](const nsAString& aName) {
    return !aName.IsEmpty() && !IsMarkerName(aName) && !self->Refused(path + aName, context);
  };
  if (items && aSink.visible && mSecurity) {
    // Whether a child is left out is told before the first is handed out:
    // the names are read once more, one at a time, and only the first
    // refused one is looked for.
    nsCOMPtr<nsISimpleEnumerator> names;
    rv = provider->GetChilds(providerPath, getter_AddRefs(names));
    NS_ENSURE_SUCCESS(rv, rv);
    while (*aSink.visible) {
      nsCOMPtr<nsISupports> item;
      rv = vemto::webserver::NextChild(names, item);
      NS_ENSURE_SUCCESS(rv, rv);
      if (!item) break;
      nsAutoString name;
      rv = NameOf(item, false, name);
      NS_ENSURE_SUCCESS(rv, rv);
      if (!name.IsEmpty() && !IsMarkerName(name) && Refused(path + name, context)) aSink.Hide();
    }
  }
  auto mounted = std::make_shared<std::map<nsString, nsCOMPtr<nsIWebserverIOEntry>>>(
      std::move(aSink.children));
  auto next = mounted->begin();
  aStreamed = true;
  return vemto::webserver::NewLazyChildren(
      [items, mounted, next, withEntries, shown](nsCOMPtr<nsISupports>& aItem) mutable {
        while (items) {
          nsCOMPtr<nsISupports> item;
          nsresult rv = vemto::webserver::NextChild(items, item);
          NS_ENSURE_SUCCESS(rv, rv);
          if (!item) {
            items = nullptr;
            break;
          }
          nsAutoString name;
          rv = NameOf(item, withEntries, name);
          NS_ENSURE_SUCCESS(rv, rv);
          if (mounted->count(name) || !shown(name)) continue;
          aItem = item;
          return NS_OK;
        }
        if (next == mounted->end()) return NS_OK;
        const auto& [name, entry] = *next++;
        return withEntries ? vemto::webserver::EntryItem(name, entry, aItem)
                           : vemto::webserver::NameItem(name, aItem);
      },
      aResult);
}

nsresult nsWebserverIOManager::ListChildren(const nsAString& aPath, nsIWebserverContext* aContext,
                                            nsIWebserverIOTransaction* aTransaction,
                                            ListingSink& aSink) {
  bool package = false;
  nsresult rv = ListPackages(aPath, aContext, aTransaction, aSink, package);
  NS_ENSURE_SUCCESS(rv, rv);
  if (package) return NS_OK;

  nsAutoSharedLock lock(&mTreeLock);
  vemto::webserver::ProviderList providers;
  nsIOProviderNode* node = nullptr;
  size_t listed = 0;
  rv = ListedProviders(aPath, aContext, providers, node, listed);
  NS_ENSURE_SUCCESS(rv, rv);

  const nsDependentString suffix(vemto::webserver::kDeletionMarkerSuffix);
  // Lowest precedence first: a storage above replaces what one below
  // listed, and its markers take away what those listed, never its own.
  for (size_t index = listed; index-- > 0;) {
    const vemto::webserver::nsIOProviderElement* element = providers[index];
    nsCOMPtr<nsISimpleEnumerator> items;
    rv = aSink.ListProvider(element->mProvider, Substring(aPath, element->mMountPointLength),
                            getter_AddRefs(items));
    // A storage without the directory (or with a file in its place) holds
    // nothing of it. One that holds it but cannot read it fails the
    // listing: what it would list is unknown, and a part is no answer.
    if (rv == NS_ERROR_FILE_NOT_FOUND || rv == NS_ERROR_FILE_NOT_DIRECTORY) continue;
    NS_ENSURE_SUCCESS(rv, rv);
    if (!items) continue;
    std::vector<std::pair<nsString, nsCOMPtr<nsIWebserverIOEntry>>> own;
    for (;;) {
      nsCOMPtr<nsISupports> item;
      rv = vemto::webserver::NextChild(items, item);
      NS_ENSURE_SUCCESS(rv, rv);
      if (!item) break;
      nsAutoString name;
      nsCOMPtr<nsIWebserverIOEntry> entry;
      rv = aSink.ReadItem(item, name, entry);
      NS_ENSURE_SUCCESS(rv, rv);
      if (name.IsEmpty()) continue;  // names nothing in the directory
      const bool directory = name.Last() == u'/';
      const nsDependentSubstring bare(name, 0, name.Length() - (directory ? 1 : 0));
      if (StringEndsWith(bare, suffix)) {
        // A marker whose child no storage below listed hides nothing.
        nsString hidden(Substring(bare, 0, bare.Length() - suffix.Length()));
        if (directory) hidden.Append(u'/');
        aSink.children.erase(hidden);
        continue;
      }
      own.emplace_back(name, entry);
    }
    for (auto& [name, entry] : own) {
      if (Refused(aPath + name, aContext)) {
        aSink.Hide();
        continue;
      }
      aSink.children[name] = entry;
    }
  }

  AddMountedChildren(aPath, aContext, node, aSink);
  return NS_OK;
}

nsresult nsWebserverIOManager::ListedProviders(const nsAString& aPath,
                                               nsIWebserverContext* aContext,
                                               vemto::webserver::ProviderList& aProviders,
                                               nsIOProviderNode*& aNode, size_t& aListed) {
  nsresult rv = GetProviders(aPath, aContext, aProviders, aNode);
  NS_ENSURE_SUCCESS(rv, rv);
  // A storage that marks the directory (or one above it) deleted lists
  // what it holds there itself, and nothing of the storages below it.
  aListed = aProviders.size();
  nsString markerPath;
  for (size_t index = 0; index < aProviders.size(); ++index) {
    const vemto::webserver::nsIOProviderElement* element = aProviders[index];
    if (aPath.Length() <= element->mMountPointLength ||
        !vemto::webserver::AsksForMarkers(*element, false)) {
      continue;
    }
    if (markerPath.IsEmpty()) markerPath = vemto::webserver::MarkerPathOf(aPath);
    nsCOMPtr<nsIWebserverIOEntry> marker;
    vemto::webserver::Deleted deleted = vemto::webserver::Deleted::No;
    rv = vemto::webserver::DeletedIn(
        element->mProvider, nsString(Substring(aPath, element->mMountPointLength)),
        Substring(markerPath, element->mMountPointLength), false, marker, deleted);
    NS_ENSURE_SUCCESS(rv, rv);
    if (deleted != vemto::webserver::Deleted::No) {
      aListed = index + 1;
      break;
    }
  }
  return NS_OK;
}

void nsWebserverIOManager::AddMountedChildren(const nsAString& aPath, nsIWebserverContext* aContext,
                                              nsIOProviderNode* aNode, ListingSink& aSink) {
  if (!aNode) return;
  for (const auto& [key, child] : aNode->mChildren) {
    const nsString childPath = aPath + key;
    if (Refused(childPath, aContext)) {
      aSink.Hide();
      continue;
    }
    nsCOMPtr<nsIWebserverIOEntry> top;
    if (vemto::webserver::nsIOProviderElement* mounted =
            vemto::webserver::FirstReadable(child.get(), aContext)) {
      if (aSink.withEntries) {
        (void)mounted->mProvider->ConstructEntry(u""_ns, false, nullptr, nullptr,
                                                 getter_AddRefs(top));
      }
    } else if (!vemto::webserver::HasReadableProvider(child.get(), aContext)) {
      continue;
    }
    aSink.children[key] = new nsWebserverDirectoryEntry(childPath, true, top);
  }
}

nsresult nsWebserverIOManager::ListPackageStreamed(const nsAString& aPath,
                                                   nsIWebserverContext* aContext,
                                                   nsIWebserverIOTransaction* aTransaction,
                                                   bool aWithEntries, bool& aListed,
                                                   nsISimpleEnumerator** aResult) {
  aListed = false;
  for (const char* pattern : vemto::webserver::kPackagePatterns) {
    vemto::webserver::PackagePath parts;
    if (!vemto::webserver::SplitPackagePath(aPath, pattern, parts)) continue;
    nsCOMPtr<nsIWebserverFileIOEntry> packageFile;
    nsresult rv = FindPackage(parts.package, aContext, aTransaction, packageFile);
    NS_ENSURE_SUCCESS(rv, rv);
    // Anything else named like a package is listed like any directory.
    if (!packageFile) continue;
    nsCOMPtr<nsIZipReader> reader;
    rv = vemto::webserver::OpenPackage(packageFile, reader);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIUTF8StringEnumerator> members;
    rv = reader->FindEntries("*"_ns, getter_AddRefs(members));
    NS_ENSURE_SUCCESS(rv, rv);
    aListed = true;
    // The members' entries are made as they are asked for: a package at
    // the member bound lists without holding one entry per member.
    return vemto::webserver::NewLazyChildren(
        [reader, members, packageFile, prefix = nsString(parts.member), path = nsString(aPath),
         aWithEntries](nsCOMPtr<nsISupports>& aItem) {
          bool more = false;
          while (NS_SUCCEEDED(members->HasMore(&more)) && more) {
            nsAutoCString member;
            nsresult rv = members->GetNext(member);
            NS_ENSURE_SUCCESS(rv, rv);
            nsString relative;
            nsCOMPtr<nsIWebserverIOEntry> entry;
            bool isChild = false;
            rv = PackageChild(reader, member, prefix, path, packageFile, aWithEntries, relative,
                              entry, isChild);
            NS_ENSURE_SUCCESS(rv, rv);
            if (!isChild) continue;
            return aWithEntries ? vemto::webserver::EntryItem(relative, entry, aItem)
                                : vemto::webserver::NameItem(relative, aItem);
          }
          return NS_OK;
        },
        aResult);
  }
  return NS_OK;
}

nsresult nsWebserverIOManager::ListPackages(const nsAString& aPath, nsIWebserverContext* aContext,
                                            nsIWebserverIOTransaction* aTransaction,
                                            ListingSink& aSink, bool& aListed) {
  nsCOMPtr<nsISimpleEnumerator> members;
  nsresult rv = ListPackageStreamed(aPath, aContext, aTransaction, aSink.withEntries, aListed,
                                    getter_AddRefs(members));
  if (NS_FAILED(rv) || !aListed) return rv;
  for (;;) {
    nsCOMPtr<nsISupports> item;
    rv = vemto::webserver::NextChild(members, item);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!item) return NS_OK;
    nsAutoString name;
    nsCOMPtr<nsIWebserverIOEntry> entry;
    rv = aSink.ReadItem(item, name, entry);
    NS_ENSURE_SUCCESS(rv, rv);
    aSink.children[name] = entry;
  }
}
