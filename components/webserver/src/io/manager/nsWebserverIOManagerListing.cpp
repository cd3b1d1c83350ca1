// Listing a directory of the storage tree: what every storage mounted
// along the path lists there, the storage of higher precedence winning,
// children hidden by deletion markers left out, the mount points directly
// below added, children the user may not see left out, and the request's
// staged changes laid over the result. A directory inside a package is
// listed from the package's member list instead.
#include <map>
#include <utility>
#include <vector>

#include "Log4Sequence.h"
#include "io/entry/ChildListings.h"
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
#include "nsIVariant.h"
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
    if (!withEntries) {
      nsresult rv = NS_OK;
      nsCOMPtr<nsISupportsString> name = do_QueryInterface(aItem, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      return name->GetData(aName);
    }
    nsresult rv = NS_OK;
    nsCOMPtr<nsIProperty> property = do_QueryInterface(aItem, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = property->GetName(aName);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIVariant> value;
    rv = property->GetValue(getter_AddRefs(value));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISupports> held;
    rv = value->GetAsISupports(getter_AddRefs(held));
    NS_ENSURE_SUCCESS(rv, rv);
    aEntry = do_QueryInterface(held, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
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
  nsresult rv = ListChildren(aPath, aContext, aTransaction, aSink);
  NS_ENSURE_SUCCESS(rv, rv);
  return aSink.Answer(aTransaction, aPath, aResult);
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
  rv = GetProviders(aPath, aContext, providers, node);
  NS_ENSURE_SUCCESS(rv, rv);

  // A storage that marks the directory (or one above it) deleted lists
  // what it holds there itself, and nothing of the storages below it.
  size_t listed = providers.size();
  nsString markerPath;
  for (size_t index = 0; index < providers.size(); ++index) {
    const vemto::webserver::nsIOProviderElement* element = providers[index];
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
      listed = index + 1;
      break;
    }
  }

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
    nsCOMPtr<nsISupports> item;
    while (NS_SUCCEEDED(items->GetNext(getter_AddRefs(item))) && item) {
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

  if (!node) return NS_OK;
  for (const auto& [key, child] : node->mChildren) {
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
  return NS_OK;
}

nsresult nsWebserverIOManager::ListPackages(const nsAString& aPath, nsIWebserverContext* aContext,
                                            nsIWebserverIOTransaction* aTransaction,
                                            ListingSink& aSink, bool& aListed) {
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
    bool more = false;
    while (NS_SUCCEEDED(members->HasMore(&more)) && more) {
      nsAutoCString member;
      rv = members->GetNext(member);
      NS_ENSURE_SUCCESS(rv, rv);
      const NS_ConvertUTF8toUTF16 name(member);
      if (name.Length() <= parts.member.Length() || !StringBeginsWith(name, parts.member)) continue;
      const nsString relative(Substring(name, parts.member.Length()));
      const int32_t slash = relative.FindChar(u'/');
      if (slash >= 0 && uint32_t(slash) != relative.Length() - 1) continue;
      if (!vemto::webserver::IsReachableMemberName(relative)) continue;
      const bool memberIsDirectory = slash >= 0;
      nsCOMPtr<nsIWebserverIOEntry> entry;
      if (aSink.withEntries) {
        uint64_t size = 0;
        if (!memberIsDirectory) {
          rv = vemto::webserver::MemberSize(reader, member, size);
          // A member too large to serve is left out; the others still list.
          if (rv == NS_ERROR_FAILURE) continue;
          NS_ENSURE_SUCCESS(rv, rv);
        }
        entry = new nsWebserverFileIOArchiveEntry(aPath + relative, memberIsDirectory, size,
                                                  packageFile,
                                                  memberIsDirectory ? nullptr : reader.get());
      }
      aSink.children[relative] = entry;
    }
    aListed = true;
  }
  return NS_OK;
}
