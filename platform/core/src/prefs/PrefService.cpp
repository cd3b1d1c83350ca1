#include "prefs/PrefService.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "mozilla/RefPtr.h"
#include "nsError.h"
#include "nsIPrefService.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/DurableFile.h"
#include "vemto/HostEnvironment.h"
#include "vemto/KeptAside.h"

namespace vemto::prefs {

namespace {

constexpr nsCID kPrefServiceCID = NS_PREFSERVICE_CID;

std::mutex gServiceLock;
PrefService* gService = nullptr;  // one reference held while running

// The other process's changes and the stop's save, one at a time: a stop
// saves a change whole or not at all.
std::mutex gChangeLock;

std::string DefaultsFolder() {
  const std::string& runTree = vemto::GetHostEnvironment().runTreeDir;
  return runTree.empty() ? std::string() : runTree + "/defaults/preferences";
}

// The file exists but its read failed: this run goes on with the defaults,
// and a save would write them over every setting the file holds, so it
// is kept aside first: here, or else by the first save, which is refused
// while it still cannot be.
void KeepUnreadPrefsAside(PrefStore& store, const std::string& user) {
  const std::string aside = vemto::KeepUnreadFileAside(user);
  if (aside.empty()) {
    fprintf(stderr,
            "%s: unread, and it could not be kept aside (%s): no save replaces it until it is\n",
            user.c_str(), std::strerror(errno));
    return;
  }
  store.UnreadFileKeptAside(user);
  fprintf(stderr, "%s: unread, kept as %s; this run starts from the defaults\n", user.c_str(),
          aside.c_str());
}

void StartPrefs() {
  auto store = std::make_shared<PrefStore>();
  std::string defaults = DefaultsFolder();
  if (!defaults.empty()) store->LoadDefaultsFolder(defaults);
  std::string user = ProfilePrefsPath();
  if (!user.empty() && !vemto::GetHostEnvironment().userPrefsFromPlayer) {
    vemto::RemoveStaleReplacements(user);
    if (store->LoadUserFile(user) == NS_ERROR_FILE_ACCESS_DENIED)
      KeepUnreadPrefsAside(*store, user);
  }
  auto* service = new PrefService(std::move(store));
  service->AddRef();
  std::lock_guard<std::mutex> guard(gServiceLock);
  if (gService) gService->Release();
  gService = service;
}

// Saves only when a user value changed since the last load or save, so an
// untouched profile file is never rewritten (and a read-only profile does
// not fail every shutdown).
void StopPrefs() {
  PrefService* service;
  {
    std::lock_guard<std::mutex> guard(gServiceLock);
    service = gService;
    gService = nullptr;
  }
  if (!service) return;
  const std::shared_ptr<PrefStore>& store = service->Store();
  std::string user = ProfilePrefsPath();
  std::unique_lock<std::mutex> noChangeUnderWay(gChangeLock);
  // A mirror's values (a change it made before the player took it) are the
  // player's to save.
  const bool mirror = vemto::GetHostEnvironment().userPrefsFromPlayer;
  if (!user.empty() && !mirror && store->HasUnsavedChanges()) {
    nsresult rv = store->SaveUserFile(user);
    if (NS_FAILED(rv))
      fprintf(stderr, "%s: preferences not saved (0x%08x)\n", user.c_str(), unsigned(rv));
  }
  // Registrations hold their branches, and branches the store: closing
  // breaks that cycle.
  store->Close();
  service->Release();
}

nsresult PrefServiceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  RefPtr<PrefService> service = GetPrefService();
  if (!service) return NS_ERROR_NOT_INITIALIZED;
  return service->QueryInterface(iid, result);
}

// A change of the other process: every write, then the save; the first
// failure puts back every name it wrote, as in force then. A save that left
// the new file in place keeps the values as the next start reads them. A
// saved change is in force only once `decide` (when given) says so, and
// otherwise put back and saved, never seen.
nsresult RunChange(PrefService& service, const std::vector<PrefWrite>& writes,
                   const std::function<bool(nsresult)>& decide, bool* inForce) {
  *inForce = false;
  std::lock_guard<std::mutex> hold(gChangeLock);
  // In force (here, and told to the other process) once saved and taken,
  // or not at all: the other process's caller answers only after the
  // states go out.
  ChangeScope inForceOnceKept;
  // One of this process's own outlasted the wait: writing now would be seen
  // unkept, and a failure would put back over that one's writes.
  if (!inForceOnceKept.Hides()) return NS_ERROR_NOT_AVAILABLE;
  nsresult rv = NS_OK;
  for (const PrefWrite& write : writes) {
    rv = PartOfAChange(write.kind) ? ApplyPrefWrite(write) : NS_ERROR_INVALID_ARG;
    if (NS_FAILED(rv)) break;
  }
  // Counted before this change's own save: a save of another thread that
  // waited for it writes the file without the change right after it.
  const uint64_t savesBeside = service.Store()->SavesBesideAChange();
  if (NS_SUCCEEDED(rv)) rv = service.SavePrefFile(nullptr);
  const bool saved = NS_SUCCEEDED(rv) || rv == NS_ERROR_FILE_REPLACED_UNFLUSHED;
  if (saved && (!decide || decide(rv))) {
    // A save of another thread while the change was held wrote the file
    // without it: saved again before it is in force, or not in force.
    if (decide && service.Store()->SavesBesideAChange() != savesBeside)
      rv = service.SavePrefFile(nullptr);
    if (NS_SUCCEEDED(rv) || rv == NS_ERROR_FILE_REPLACED_UNFLUSHED) {
      *inForce = true;
      return rv;
    }
    (void)inForceOnceKept.PutBack();
    return rv;
  }
  // As in force now, not as found: a write of another thread since stays.
  (void)inForceOnceKept.PutBack();
  return saved ? service.SavePrefFile(nullptr) : rv;
}

}  // namespace

VEMTO_BUILTIN_CLASS(kPrefServiceCID, NS_PREFSERVICE_CONTRACTID, PrefServiceConstructor);
VEMTO_BUILTIN_LIFECYCLE(StartPrefs, StopPrefs);

void SharePrefChanges(std::function<void(const PrefState&)> listener) {
  if (RefPtr<PrefService> service = GetPrefService())
    service->Store()->SetChangeListener(std::move(listener));
}

void ForwardPrefWrites(std::function<nsresult(const PrefWrite&)> forwarder) {
  if (RefPtr<PrefService> service = GetPrefService())
    service->Store()->SetWriteForwarder(std::move(forwarder));
}

void ApplyPrefState(const PrefState& state) {
  if (RefPtr<PrefService> service = GetPrefService()) service->Store()->ApplyState(state);
}

nsresult ApplyPrefWrite(const PrefWrite& write) {
  RefPtr<PrefService> service = GetPrefService();
  if (!service) return NS_ERROR_NOT_INITIALIZED;
  PrefStore& store = *service->Store();
  switch (write.kind) {
    case PrefWriteKind::SetUser:
    case PrefWriteKind::SetDefault:
      if (!write.value) return NS_ERROR_INVALID_ARG;
      return store.Set(write.name, *write.value,
                       write.kind == PrefWriteKind::SetUser ? Layer::User : Layer::Default);
    case PrefWriteKind::ClearUser:
      return store.ClearUserValue(write.name);
    case PrefWriteKind::Lock:
    case PrefWriteKind::Unlock:
      return store.SetLocked(write.name, write.kind == PrefWriteKind::Lock);
    case PrefWriteKind::DeleteBranch:
      return store.DeleteBranch(write.name);
    case PrefWriteKind::ClearUserBranch:
      return store.ClearUserValuesInBranch(write.name);
    // The owner's own profile file, whatever the other process names.
    case PrefWriteKind::Save:
      return service->SavePrefFile(nullptr);
    case PrefWriteKind::ReadUserFile:
      return service->ReadUserPrefs(nullptr);
    case PrefWriteKind::ResetAll:
      return service->ResetPrefs();
    case PrefWriteKind::Change: {
      bool inForce = false;
      return RunChange(*service, write.writes, {}, &inForce);
    }
  }
  return NS_ERROR_INVALID_ARG;
}

nsresult RunHeldPrefChange(const std::vector<PrefWrite>& writes,
                           const std::function<bool(nsresult saved)>& decide, bool* inForce) {
  *inForce = false;
  RefPtr<PrefService> service = GetPrefService();
  if (!service) return NS_ERROR_NOT_INITIALIZED;
  return RunChange(*service, writes, decide, inForce);
}

std::chrono::milliseconds ChangeBound() {
#ifdef VEMTO_TEST_SEAMS
  // Tests of a save slower than the wait make the wait short.
  if (const char* ms = getenv("VEMTO_TEST_CHANGE_BOUND_MS"); ms && *ms)
    return std::chrono::milliseconds(std::strtol(ms, nullptr, 10));
#endif
  return std::chrono::seconds(30);
}

already_AddRefed<PrefService> GetPrefService() {
  std::lock_guard<std::mutex> guard(gServiceLock);
  RefPtr<PrefService> service = gService;
  return service.forget();
}

std::string ProfilePrefsPath() {
  const std::string& profile = vemto::GetHostEnvironment().profileDir;
  return profile.empty() ? std::string() : profile + "/prefs.js";
}

PrefService::PrefService(std::shared_ptr<PrefStore> store)
    : PrefBranch(std::move(store), std::string(), false) {}

NS_IMPL_ADDREF_INHERITED(PrefService, PrefBranch)
NS_IMPL_RELEASE_INHERITED(PrefService, PrefBranch)
// nsISupports stays the nsIPrefBranch base, as for every branch, so the
// subject of a notification compares equal to the service.
NS_INTERFACE_MAP_BEGIN(PrefService)
NS_INTERFACE_MAP_ENTRY(nsIPrefService)
NS_INTERFACE_MAP_ENTRY(nsIPrefBranch)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIPrefBranch)
NS_INTERFACE_MAP_END

NS_IMETHODIMP PrefService::ResetPrefs() {
  nsresult rv = Store()->DropAllValues();
  if (NS_FAILED(rv)) return rv;
  std::string defaults = DefaultsFolder();
  if (!defaults.empty()) Store()->LoadDefaultsFolder(defaults);
  return NS_OK;
}

NS_IMETHODIMP PrefService::ResetUserPrefs() {
  return Store()->ClearUserValuesInBranch(std::string());
}

// Until files are objects of their own, only the profile's prefs.js (a null
// file) can be named.
NS_IMETHODIMP PrefService::SavePrefFile(nsISupports* aFile) {
  if (aFile) return NS_ERROR_NOT_IMPLEMENTED;
  std::string path = ProfilePrefsPath();
  if (path.empty()) return NS_ERROR_NOT_INITIALIZED;
  return Store()->SaveUserFile(path);
}

NS_IMETHODIMP PrefService::ReadUserPrefs(nsISupports* aFile) {
  if (aFile) return NS_ERROR_NOT_IMPLEMENTED;
  std::string path = ProfilePrefsPath();
  if (path.empty()) return NS_ERROR_NOT_INITIALIZED;
  return Store()->LoadUserFile(path);
}

NS_IMETHODIMP PrefService::GetBranch(const char* aPrefRoot, nsIPrefBranch** _retval) {
  if (!_retval) return NS_ERROR_INVALID_ARG;
  if (!aPrefRoot || !*aPrefRoot) {
    *_retval = static_cast<nsIPrefBranch*>(this);
    AddRef();
    return NS_OK;
  }
  RefPtr<PrefBranch> branch = new PrefBranch(Store(), aPrefRoot, false);
  *_retval = branch.forget().take();
  return NS_OK;
}

NS_IMETHODIMP PrefService::GetDefaultBranch(const char* aPrefRoot, nsIPrefBranch** _retval) {
  if (!_retval) return NS_ERROR_INVALID_ARG;
  RefPtr<PrefBranch> branch = new PrefBranch(Store(), aPrefRoot ? aPrefRoot : "", true);
  *_retval = branch.forget().take();
  return NS_OK;
}

}  // namespace vemto::prefs
