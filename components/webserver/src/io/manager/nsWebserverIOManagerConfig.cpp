// Reading the mount-point records into a new mount tree and putting it in
// place of the old one.
#include <set>
#include <vector>

#include "Log4Sequence.h"
#include "identity/nsWebserverCrypto.h"
#include "io/manager/DeviceFileURL.h"
#include "io/manager/MountRecord.h"
#include "io/nsWebserverIOManager.h"
#include "io/nsWebserverIOTransactionManager.h"
#include "nsComponentManagerUtils.h"
#include "nsIArray.h"
#include "nsICategoryManager.h"
#include "nsIFile.h"
#include "nsIFileProtocolHandler.h"
#include "nsIFileURL.h"
#include "nsIIOService.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsIURI.h"
#include "nsIVariant.h"
#include "nsIWebserverIOMountPointSource.h"
#include "nsReadWriteLockGuards.h"
#include "nsServiceManagerUtils.h"
#include "vemto/JsonUtils.h"
#include "vemto/VariantUtils.h"

using vemto::webserver::BagMountRecord;
using vemto::webserver::MountCondition;
using vemto::webserver::MountRecord;
using vemto::webserver::PrefMountRecord;

namespace {

// "vemto.webserver.io.mount-points" without its point: the listing also
// finds a preference named exactly so.
constexpr char kRecordPrefix[] = "vemto.webserver.io.mount-points";
// sizeof counts the terminating NUL, which takes the place of the point: the prefix has 31
// characters, so this is 32 and the search for the next point starts inside the record's own name.
constexpr uint32_t kRecordNameStart = sizeof kRecordPrefix;  // just after the point

// The record of a listed preference: its name up to the first point after
// the prefix ("...mount-points.web.priority" is the record "...mount-points.web").
nsCString RecordNameOf(const nsCString& aPreference) {
  const int32_t point = aPreference.FindChar('.', kRecordNameStart);
  return point < 0 ? aPreference : nsCString(Substring(aPreference, 0, point));
}

// A variable value becomes a path segment of a mount point and of a base
// URI, and comes from preferences that remote configuration can write: it
// must name one segment and nothing else.
bool IsSafeVariableValue(const nsString& aValue) {
  if (aValue.IsEmpty() || aValue.EqualsLiteral(".") || aValue.EqualsLiteral("..")) return false;
  for (uint32_t i = 0; i < aValue.Length(); ++i) {
    const char16_t c = aValue.CharAt(i);
    // Both slashes would split the value into several segments. The angle brackets delimit a
    // variable in the templates, so a value may not bring in new ones.
    if (c == u'/' || c == u'\\' || c == u'\0' || c == u'<' || c == u'>') return false;
  }
  return true;
}

// The directory of a storage as a file, when its base URI is a file URL:
// the part before a variable, which holds every storage of the record.
already_AddRefed<nsIFile> StorageDirectoryOf(const nsString& aBaseUri) {
  nsString base(aBaseUri);
  const int32_t variable = base.FindChar(u'<');
  if (variable > 0) base.Truncate(base.RFindChar(u'/', variable) + 1);
  nsCOMPtr<nsIIOService> ioService = do_GetService(NS_IOSERVICE_CONTRACTID);
  nsCOMPtr<nsIProtocolHandler> handler;
  if (!ioService || NS_FAILED(ioService->GetProtocolHandler("file", getter_AddRefs(handler))))
    return nullptr;
  nsCOMPtr<nsIFileProtocolHandler> files = do_QueryInterface(handler);
  nsCOMPtr<nsIFile> directory;
  // A base that is not a file URL ends here with null, which ManagePrefsChild hands on as the
  // storage directory instead of failing the record.
  if (!files || NS_FAILED(files->GetFileFromURLSpec(NS_ConvertUTF16toUTF8(base),
                                                    getter_AddRefs(directory)))) {
    return nullptr;
  }
  return directory.forget();
}

void WarnSkipped(const char* aWhat, const nsCString& aRecord, const nsString& aValue) {
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
  LOG4_WARN(logger, "Mount-point record %s: %s \"%s\" skipped", aRecord.get(), aWhat,
            NS_ConvertUTF16toUTF8(aValue).get());
}

}  // namespace

// Builds the new tree aside, first from the preference records, then from the mount-point sources
// registered in the category, and swaps it in only at the end. A return before the swap leaves
// mNode as it was, so readers keep the old tree.
nsresult nsWebserverIOManager::ManagePrefsInner() {
  auto root = std::make_unique<nsIOProviderNode>();
  // The observers belong to the variables of the previous reading. They are all dropped here and
  // ObserveVariable adds them again as records are read, so a variable that no record uses any
  // more stops being watched. The set must be cleared as well, or ObserveVariable would take the
  // names for already observed.
  for (const nsCString& name : mObservedPrefs) (void)mPrefBranch->RemoveObserver(name.get(), this);
  mObservedPrefs.clear();

  uint32_t count = 0;
  char** names = nullptr;
  // pref: vemto.webserver.io.mount-points.<point>.<key>
  nsresult rv = mPrefBranch->GetChildList(kRecordPrefix, &count, &names);
  NS_ENSURE_SUCCESS(rv, rv);
  // A record has one preference per key, so the listing yields its name several times:
  // "...mount-points.web.priority" and "...mount-points.web.base-uri" are both the record
  // "...mount-points.web". The set makes sure it is mounted once.
  std::set<nsCString> records;
  for (uint32_t i = 0; i < count; ++i) {
    nsCString record = RecordNameOf(nsDependentCString(names[i]));
    if (!records.insert(record).second) continue;
    // The result of a record is ignored on purpose of the loop: a broken one must not keep the
    // others from mounting. Values it had already mounted before failing stay in the new tree.
    PrefMountRecord reader(mPrefBranch, record);
    (void)ManagePrefsChild(reader, root.get());
  }
  NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, names);

  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> entries;
  rv = categories->EnumerateCategory(kMountPointsCategory, getter_AddRefs(entries));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> item;
  // GetNext fails once the entries are used up, and that failure is what ends the loop.
  while (NS_SUCCEEDED(entries->GetNext(getter_AddRefs(item)))) {
    nsCOMPtr<nsISupportsCString> entry = do_QueryInterface(item);
    if (!entry) {
      nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("debug");
      LOG4_WARN(logger, "%s", "Category entry not an nsISupportsCString!");
      continue;
    }
    nsAutoCString contract;
    rv = entry->GetData(contract);
    NS_ENSURE_SUCCESS(rv, rv);
    // The entry's text is the contract ID of a service. A source that is missing or fails is
    // passed over, while an entry whose text cannot be read abandons the whole rebuild.
    nsCOMPtr<nsIWebserverIOMountPointSource> source = do_GetService(contract.get());
    nsCOMPtr<nsIArray> mounts;
    uint32_t length = 0;
    if (!source || NS_FAILED(source->GetMountPoints(getter_AddRefs(mounts))) || !mounts ||
        NS_FAILED(mounts->GetLength(&length))) {
      continue;
    }
    for (uint32_t i = 0; i < length; ++i) {
      nsCOMPtr<nsIPropertyBag2> bag;
      if (NS_FAILED(mounts->QueryElementAt(i, NS_GET_IID(nsIPropertyBag2), getter_AddRefs(bag))) ||
          !bag) {
        continue;
      }
      BagMountRecord reader(bag);
      (void)ManagePrefsChild(reader, root.get());
    }
  }

  {
    // Readers take this lock shared while they walk the tree. Since building happened outside it,
    // they wait only for the swap and the destruction of the old tree.
    nsAutoExclusiveLock lock(&mTreeLock);
    mNode.swap(root);
    // The old tree goes under the lock: no reader may still walk it.
    root.reset();
  }
  // Runs after the lock's block has closed, because a listener that asks for a listing needs
  // mTreeLock shared and could not get it while it is held exclusively.
  NotifyListeners();
  return NS_OK;
}

// Turns one record into mounts: one if it has no variable, otherwise one per value of the
// variable. The contract ID, base URI, temporary directory and mount point are required and their
// absence fails the record; the other keys fall back to defaults.
nsresult nsWebserverIOManager::ManagePrefsChild(MountRecord& aRecord, nsIOProviderNode* aRoot) {
  nsAutoCString contractId;
  nsresult rv = aRecord.GetString8("contract-id", contractId);
  NS_ENSURE_SUCCESS(rv, rv);
  int32_t priority = 0;
  // The default is assigned again on failure, here and for the flags below, so that nothing a
  // failed getter may have written is used.
  if (NS_FAILED(aRecord.GetInt("priority", &priority))) priority = 0;
  bool watching = true;
  if (NS_FAILED(aRecord.GetBool("watching", &watching))) watching = true;
  bool last = false;
  if (NS_FAILED(aRecord.GetBool("last", &last))) last = false;
  bool hasVariants = true;
  if (NS_FAILED(aRecord.GetBool("has-variants", &hasVariants))) hasVariants = true;
  nsAutoString baseUri;
  rv = aRecord.GetString16("base-uri", baseUri);
  NS_ENSURE_SUCCESS(rv, rv);
  baseUri = vemto::webserver::DeviceFileURL(baseUri);

  // Prepared before the mount point is read, so a record that fails later
  // still has its temporary directory ready (and emptied of old staging).
  nsAutoCString temporarySpec;
  rv = aRecord.GetString8("temporary-directory", temporarySpec);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> storageDirectory = StorageDirectoryOf(baseUri);
  nsCOMPtr<nsIFile> temporaryDirectory;
  // The last argument tells whether the base URI has a variable, in which case the storage
  // directory is the common parent of several storages and not a storage itself.
  rv = nsWebserverIOTransactionManager::InitTempDir(
      vemto::webserver::DeviceFileURL(temporarySpec), storageDirectory,
      getter_AddRefs(temporaryDirectory), baseUri.FindChar(u'<') > 0);
  NS_ENSURE_SUCCESS(rv, rv);
  // No value of the variable has been chosen yet, so the condition is asked for with an empty one.
  // Only a fixed "false" skips the settling; a condition that is decided later counts as possibly
  // writable.
  const MountCondition canWrite = aRecord.GetCondition("can-write", u""_ns);
  if (canWrite.type != MountCondition::kFixed || canWrite.fixedValue) {
    nsWebserverIOTransactionManager::SettleStorage(storageDirectory);
  }

  nsAutoString metadataDb;
  if (NS_FAILED(aRecord.GetString16("metadata-db", metadataDb))) metadataDb.Truncate();
  nsAutoString mountPoint;
  rv = aRecord.GetString16("mount-point", mountPoint);
  NS_ENSURE_SUCCESS(rv, rv);

  // An empty base URI must stay empty, since MountRecordValue takes that as having no base. An
  // empty mount point becomes "/", the root.
  if (!baseUri.IsEmpty() && baseUri.Last() != u'/') baseUri.Append(u'/');
  if (mountPoint.IsEmpty() || mountPoint.Last() != u'/') mountPoint.Append(u'/');
  if (!metadataDb.IsEmpty()) metadataDb.Insert(u".db/"_ns, 0);

  MountParameters parameters{contractId, priority,          last, hasVariants, watching,
                             metadataDb, temporaryDirectory};
  // The indexes refer to these final strings, so the slashes and the prefix above have to be added
  // first. A "<" at index 0 does not count as a variable.
  const int32_t mountVariable = mountPoint.FindChar(u'<');
  const int32_t baseVariable = baseUri.FindChar(u'<');
  if (mountVariable <= 0 && baseVariable <= 0) {
    return MountRecordValue(aRecord, parameters, aRoot, mountPoint, baseUri, false, u""_ns);
  }

  // The variable: "<name>" in the mount point, the base URI, or both.
  int32_t mountEnd = -1;
  int32_t baseEnd = -1;
  nsAutoCString variable;
  if (mountVariable > 0) {
    // In "/users/<app.users.>/" the "<" is at 7 and the ">" at 18: the name is the 18 - 7 - 1 = 10
    // characters between them, and the expansion below replaces 18 - 7 + 1 = 12, brackets
    // included, giving "/users/ann/" for the value "ann".
    mountEnd = mountPoint.FindChar(u'>', mountVariable);
    NS_ENSURE_TRUE(mountEnd > mountVariable && mountEnd < int32_t(mountPoint.Length()),
                   NS_ERROR_FAILURE);
    LossyCopyUTF16toASCII(Substring(mountPoint, mountVariable + 1, mountEnd - mountVariable - 1),
                          variable);
  }
  if (baseVariable > 0) {
    baseEnd = baseUri.FindChar(u'>', baseVariable);
    NS_ENSURE_TRUE(baseEnd > baseVariable && baseEnd < int32_t(baseUri.Length()), NS_ERROR_FAILURE);
    // The name in the mount point wins. The base URI's own name is used only when the mount point
    // gave none, and both places receive the same value.
    if (variable.IsEmpty()) {
      LossyCopyUTF16toASCII(Substring(baseUri, baseVariable + 1, baseEnd - baseVariable - 1),
                            variable);
    }
  }
  // Refuses "<>"; ReadVariableValues looks at the last character of the name and so needs at least
  // one.
  NS_ENSURE_TRUE(variable.Length() > 0, NS_ERROR_FAILURE);

  // Observed before it is read: a list that does not exist yet still
  // rebuilds the tree when it comes.
  ObserveVariable(variable);
  std::vector<nsString> values;
  rv = ReadVariableValues(variable, values);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const nsString& value : values) {
    if (!IsSafeVariableValue(value)) {
      WarnSkipped("unsafe variable value", aRecord.Name(), value);
      continue;
    }
    // Each value expands a fresh copy, because the indexes are valid only for the unexpanded
    // template.
    nsAutoString expandedMount(mountPoint);
    if (mountVariable > 0)
      expandedMount.Replace(mountVariable, mountEnd - mountVariable + 1, value);
    nsAutoString expandedBase(baseUri);
    if (baseVariable > 0) expandedBase.Replace(baseVariable, baseEnd - baseVariable + 1, value);
    rv = MountRecordValue(aRecord, parameters, aRoot, expandedMount, expandedBase, true, value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Records may share a variable. The set lets it be registered once, which matches the single
// RemoveObserver per name in ManagePrefsInner. The observer is held weakly, so the preference
// branch does not keep the manager alive.
void nsWebserverIOManager::ObserveVariable(const nsCString& aVariable) {
  if (!mObservedPrefs.insert(aVariable).second) return;
  (void)mPrefBranch->AddObserver(aVariable.get(), this, true);
}

// A variable ending with a point stands for a preference branch, and the names below it are the
// values. Any other names a single preference whose text is a JSON array of values.
nsresult nsWebserverIOManager::ReadVariableValues(const nsCString& aVariable,
                                                  std::vector<nsString>& aValues) {
  if (aVariable.Last() == '.') {
    uint32_t count = 0;
    char** names = nullptr;
    // pref: <variable>
    nsresult rv = mPrefBranch->GetChildList(aVariable.get(), &count, &names);
    NS_ENSURE_SUCCESS(rv, rv);
    for (uint32_t i = 0; i < count; ++i) {
      nsDependentCString name(names[i]);
      // For the variable "app.users." the preference "app.users.ann" gives "ann", and
      // "app.users.ann.age" gives "ann.age". What the preferences themselves contain is not read.
      aValues.push_back(NS_ConvertUTF8toUTF16(Substring(name, aVariable.Length())));
    }
    NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, names);
    return NS_OK;
  }

  nsAutoCString text;
  // pref: <variable>
  nsresult rv = vemto::webserver::ReadStringPref(mPrefBranch, aVariable.get(), text);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIVariant> parsed;
  rv = JsonUtils::parseFromString(text, getter_AddRefs(parsed));
  NS_ENSURE_SUCCESS(rv, rv);
  nsVariantArrayHolder array;
  rv = array.GetFrom(parsed);
  NS_ENSURE_SUCCESS(rv, rv);
  // Tested before the element type, so an empty list succeeds with no mounts whatever type it
  // reports.
  if (array.mCount == 0) return NS_OK;
  // The cast below reads the buffer as interface pointers, which holds for these two types only.
  NS_ENSURE_TRUE(
      array.mType == nsIDataType::VTYPE_INTERFACE_IS || array.mType == nsIDataType::VTYPE_INTERFACE,
      NS_ERROR_FAILURE);
  auto** elements = static_cast<nsISupports**>(array.mData);
  for (uint32_t i = 0; i < array.mCount; ++i) {
    // A null element fails here too. As no value has been mounted yet, one bad element drops the
    // whole record.
    nsCOMPtr<nsIVariant> element = do_QueryInterface(elements[i], &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsAutoString value;
    rv = element->GetAsAString(value);
    NS_ENSURE_SUCCESS(rv, rv);
    aValues.push_back(value);
  }
  return NS_OK;
}

// Creates and initialises a separate provider for each mount. The tree in aRoot is still private
// to the rebuild, so inserting needs no lock.
nsresult nsWebserverIOManager::MountRecordValue(MountRecord& aRecord,
                                                const MountParameters& aParameters,
                                                nsIOProviderNode* aRoot,
                                                const nsAString& aMountPoint,
                                                const nsAString& aBaseUri, bool aHasVariable,
                                                const nsAString& aValue) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWebserverIOProvider> provider = do_CreateInstance(aParameters.contractId.get(), &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString spec;
  nsAutoString folder;
  // Without a base URI and without a variable the provider is initialised with an empty spec.
  if (aHasVariable || !aBaseUri.IsEmpty()) {
    nsCOMPtr<nsIIOService> ioService = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIURI> uri;
    rv = ioService->NewURI(NS_ConvertUTF16toUTF8(aBaseUri), nullptr, nullptr, getter_AddRefs(uri));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = uri->GetSpec(spec);
    NS_ENSURE_SUCCESS(rv, rv);
    // The file path serves only the log line below, so failing to get one is no error and the spec
    // is logged instead.
    nsCOMPtr<nsIFileURL> fileUrl = do_QueryInterface(uri);
    nsCOMPtr<nsIFile> file;
    if (fileUrl && NS_SUCCEEDED(fileUrl->GetFile(getter_AddRefs(file))) && file)
      file->GetPath(folder);
  }
  // Initialised before it is inserted, so a provider that fails never enters the tree.
  rv = provider->Init(aParameters.temporaryDirectory, spec, aMountPoint, aParameters.metadataDb,
                      aParameters.hasVariants, aParameters.watching);
  NS_ENSURE_SUCCESS(rv, rv);
  // The mount point's length is later used to cut a request's path down to the provider's own: for
  // "/web/" it is 5, and "/web/css/" becomes "css/". This relies on the final slash added in
  // ManagePrefsChild.
  auto element = std::make_unique<vemto::webserver::nsIOProviderElement>(
      aParameters.priority, aParameters.last, aMountPoint.Length(), aRecord.Name(), provider,
      aRecord.GetCondition("can-read", aValue), aRecord.GetCondition("can-write", aValue));
  vemto::webserver::InsertProviderElement(aRoot, aMountPoint, std::move(element));
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
  LOG4_INFO(logger, "Mount %s: %s", NS_ConvertUTF16toUTF8(aMountPoint).get(),
            folder.IsEmpty() ? spec.get() : NS_ConvertUTF16toUTF8(folder).get());
  return NS_OK;
}
