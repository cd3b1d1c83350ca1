/*
 * Registers packages under generated keys, hands out the listeners that feed them and makes the
 * URIs and channels of their members. Register turns the caller's key and URL into a key such as
 * p1, which the lock, locale and Unregister calls then take. An entry of mPackages lives while it
 * has registrations or its package has locks; the call that brings the second of these counts to
 * zero erases it. mLock guards both maps and both counts.
 */
#include "archive/ArchiveProtocolHandler.h"

#include <cstdlib>

#include "archive/ArchiveChannel.h"
#include "archive/ArchiveMembers.h"
#include "archive/ArchivePackageListener.h"
#include "archive/ArchiveURI.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/FailureCodes.h"
#include "vemto/ModuleFactories.h"

namespace vemto::archive {

namespace {

std::string Text(const nsACString& aText) { return {aText.BeginReading(), aText.Length()}; }

// The locale the user wants pages in, as the host keeps it; empty when none
// is set.
std::string UserLocale() {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  char* value = nullptr;
  std::string locale;
  if (prefs && NS_SUCCEEDED(prefs->GetCharPref("general.useragent.locale", &value)) && value)
    locale = value;
  // The string is the caller's to free; free also takes the null left when the preference is not
  // set.
  free(value);
  return locale;
}

}  // namespace

NS_IMPL_ISUPPORTS(ArchiveProtocolHandler, nsIArchiveProtocolHandler, nsIProtocolHandler)

std::shared_ptr<ArchivePackage> ArchiveProtocolHandler::Find(const std::string& aKey) {
  // An entry kept only by reader locks has no registrations and is not found. The returned pointer
  // keeps the package alive even if it is unregistered right after.
  std::lock_guard lock(mLock);
  auto it = mPackages.find(aKey);
  if (it == mPackages.end() || it->second.registrations == 0) return nullptr;
  return it->second.package;
}

// The scheme is the wrapping handler's: it answers GetScheme itself.
NS_IMETHODIMP ArchiveProtocolHandler::GetScheme(nsACString& aScheme) {
  aScheme.Truncate();
  return NS_OK;
}

NS_IMETHODIMP ArchiveProtocolHandler::GetDefaultPort(int32_t* aPort) {
  if (!aPort) return NS_ERROR_NULL_POINTER;
  *aPort = -1;
  return NS_OK;
}

NS_IMETHODIMP ArchiveProtocolHandler::GetProtocolFlags(uint32_t* aFlags) {
  if (!aFlags) return NS_ERROR_NULL_POINTER;
  *aFlags = 0;
  return NS_OK;
}

NS_IMETHODIMP ArchiveProtocolHandler::NewURI(const nsACString& aSpec, const char*, nsIURI* aBase,
                                             nsIURI** _retval) {
  return NewArchiveURI(aSpec, aBase, _retval);
}

NS_IMETHODIMP ArchiveProtocolHandler::NewChannel2(nsIURI* aURI, nsISupports* aLoadInfo,
                                                  nsIChannel** _retval) {
  if (!aURI || !_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  // Refused here already, so that a bad path never reaches a listener.
  if (!MemberPathOf(aURI)) return NS_ERROR_MALFORMED_URI;
  RefPtr<ArchiveChannel> channel = new ArchiveChannel(this, aURI, aLoadInfo);
  channel.forget(_retval);
  return NS_OK;
}

NS_IMETHODIMP ArchiveProtocolHandler::NewChannel(nsIURI* aURI, nsIChannel** _retval) {
  return NewChannel2(aURI, nullptr, _retval);
}

NS_IMETHODIMP ArchiveProtocolHandler::AllowPort(int32_t, const char*, bool* _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = false;
  return NS_OK;
}

// Gives out a key, and a listener only when the bytes must be fetched; otherwise *aListener stays
// null. For example, the first call for an identity gets p1 and a listener. A second call with the
// same non-empty version, while that package is loading or ready, gets p1 again without a
// listener, and the entry then counts two registrations.
NS_IMETHODIMP ArchiveProtocolHandler::Register(const nsACString& aSpec, const nsACString& aKey,
                                               const nsACString& aVersion, bool aIsWidget,
                                               nsIStreamListener** aListener,
                                               nsIRequestObserver* aObserver, nsACString& aOutKey) {
  if (!aListener) return NS_ERROR_NULL_POINTER;
  *aListener = nullptr;
  if (aSpec.IsEmpty() || aKey.IsEmpty()) return NS_ERROR_INVALID_ARG;
  const Identity identity{Text(aKey), Text(aSpec)};
  const std::string version = Text(aVersion);
  std::shared_ptr<ArchivePackage> package;
  bool mustFeed = false;
  std::string key;
  {
    // Lookup, choice of package and count happen under one lock, so two callers registering the
    // same version at once share one package and only one of them gets a listener.
    std::lock_guard lock(mLock);
    auto known = mKeys.find(identity);
    // Handed-out keys are host names: the caller's key may be any URL.
    key = known != mKeys.end() ? known->second : "p" + std::to_string(mNextKey++);
    mKeys[identity] = key;
    Registration& registration = mPackages[key];
    package = registration.package;
    // The copy held serves when it is (or is becoming) that very version;
    // without a version nothing tells that the bytes did not change.
    const bool current = package && registration.registrations > 0 && !version.empty() &&
                         package->version == version &&
                         package->GetState() != ArchivePackage::State::Failed;
    // A replaced package lives on with those who still hold it, while the entry keeps its key and
    // its count of registrations.
    if (!current) {
      package = std::make_shared<ArchivePackage>(key, version, aIsWidget);
      registration.package = package;
      mustFeed = true;
    }
    // Counted for a reused package as well as a new one, so each successful Register needs its own
    // Unregister.
    ++registration.registrations;
  }
  package->SetUserLocale(UserLocale());
  package->AddObserver(aObserver);
  // The listener shares ownership of the package. If it is released before its stop call, its
  // destructor completes the package as aborted, so waiters are not left hanging.
  if (mustFeed) {
    nsCOMPtr<nsIStreamListener> listener = new ArchivePackageListener(package);
    listener.forget(aListener);
  }
  aOutKey.Assign(key.data(), nsACString::size_type(key.size()));
  return NS_OK;
}

NS_IMETHODIMP ArchiveProtocolHandler::Unregister(const nsACString& aKey) {
  std::shared_ptr<ArchivePackage> released;  // goes after the lock is let go
  std::lock_guard lock(mLock);
  auto it = mPackages.find(Text(aKey));
  if (it == mPackages.end() || it->second.registrations == 0) return NS_ERROR_NO_ENTRY;
  if (--it->second.registrations > 0) return NS_OK;
  // The identity is forgotten even when locks keep the package. A later Register of it then gets a
  // fresh key and does not revive the entry that is on its way out.
  for (auto key = mKeys.begin(); key != mKeys.end();)
    key = key->second == it->first ? mKeys.erase(key) : std::next(key);
  if (it->second.package->locks == 0) {
    released = std::move(it->second.package);
    mPackages.erase(it);
  }
  return NS_OK;
}

NS_IMETHODIMP ArchiveProtocolHandler::LockArchive(const nsACString& aKey, bool aLock,
                                                  uint32_t aFlags) {
  if (aFlags != 0) return NS_ERROR_INVALID_ARG;
  return aLock ? LockZipReader(aKey) : UnlockZipReader(aKey);
}

NS_IMETHODIMP ArchiveProtocolHandler::LockZipReader(const nsACString& aKey) {
  std::lock_guard lock(mLock);
  auto it = mPackages.find(Text(aKey));
  // A new lock needs a live registration, whereas UnlockZipReader also works after the last
  // Unregister.
  if (it == mPackages.end() || it->second.registrations == 0) return NS_ERROR_NO_ENTRY;
  ++it->second.package->locks;
  return NS_OK;
}

NS_IMETHODIMP ArchiveProtocolHandler::UnlockZipReader(const nsACString& aKey) {
  // Declared before the guard, so it is destroyed after it: if this was the last reference, the
  // package's destructor runs without mLock held.
  std::shared_ptr<ArchivePackage> released;
  std::lock_guard lock(mLock);
  auto it = mPackages.find(Text(aKey));
  if (it == mPackages.end() || it->second.package->locks == 0) return NS_ERROR_FAILURE;
  // With one registration and one lock, Unregister leaves the entry at zero registrations and one
  // lock; this unlock then erases it.
  if (--it->second.package->locks == 0 && it->second.registrations == 0) {
    released = std::move(it->second.package);
    mPackages.erase(it);
  }
  return NS_OK;
}

NS_IMETHODIMP ArchiveProtocolHandler::SetDefaultLocale(const nsACString& aKey,
                                                       const nsACString& aLocale) {
  // Find lets mLock go before it returns, so the package's own call runs outside it.
  std::shared_ptr<ArchivePackage> package = Find(Text(aKey));
  if (!package) return NS_ERROR_NO_ENTRY;
  package->SetLocale(Text(aLocale));
  return NS_OK;
}

namespace {

constexpr nsCID kArchiveProtocolHandlerCID = NS_ARCHIVEPROTOCOLHANDLER_CID;

}  // namespace

VEMTO_BUILTIN_CLASS(kArchiveProtocolHandlerCID, nullptr,
                    vemto::MakeEachTime<ArchiveProtocolHandler>);

}  // namespace vemto::archive
