// The way every settings area reads and writes its preferences: through the
// inter-process preference service, with a DEBUG line for each value on the
// logger "ui", and a save of the preference file after a change that
// changed a value. A setter answers NS_OK only once its change is on disk
// (the device may lose power right after it); a write or a save that fails
// is its answer, and then every value it wrote is put back.
#ifndef DEVICESETTINGS_COMMON_PREFERENCES_H
#define DEVICESETTINGS_COMMON_PREFERENCES_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsString.h"
#include "vemto/PrefChange.h"

namespace vemto::devicesettings {

// Secrets (passwords) are read and written like any value but their line
// names only the key.
enum class Shown { Value, KeyOnly };

// The preference service for one operation; null, with "Can't get
// preferences service" at ERROR, when it is missing.
nsCOMPtr<nsIPrefBranch> GetPreferences(nsILog4Logger* logger);
// The same without a line; the lookup's own code when it fails.
nsresult GetPreferencesQuietly(nsIPrefBranch** aPrefs);

// One operation of an area on its preferences: aGet (GetPreferencesQuietly
// or the area's own lookup) gives the service, and its failure is the
// answer; else aUse's answer.
template <class Get, class Use>
nsresult WithPreferences(Get&& aGet, Use&& aUse) {
  nsCOMPtr<nsIPrefBranch> prefs;
  nsresult rv = aGet(getter_AddRefs(prefs));
  if (NS_FAILED(rv)) return rv;
  return aUse(prefs.get());
}

// Reads `key`, or takes `fallback` when it is unset or of another type (a
// read failure never reaches the caller), logs "Getting preference <key> =
// <value>" and returns the value. Integers are stored as 32 bits; a
// narrower T keeps the low bits, and the line shows the narrowed value.
bool ReadPreference(nsIPrefBranch* prefs, nsILog4Logger* logger, const char* key, bool fallback,
                    Shown shown = Shown::Value);
template <class T>
requires std::is_integral_v<T> T ReadPreference(nsIPrefBranch* prefs, nsILog4Logger* logger,
                                                const char* key, T fallback,
                                                Shown shown = Shown::Value);
nsCString ReadPreference(nsIPrefBranch* prefs, nsILog4Logger* logger, const char* key,
                         const nsACString& fallback, Shown shown = Shown::Value);

// Reads a port number that may have been stored by a signed 16-bit writer:
// -32768..-1 stand for 32768..65535; any other value outside 0..65535 is
// not a port, and `fallback` takes its place. Logged as a number.
uint16_t ReadPort(nsIPrefBranch* prefs, nsILog4Logger* logger, const char* key, uint16_t fallback);

// Writes `key`, logs "Setting preference <key> = <value>" and returns the
// setter's result; whether that reaches its caller is the area's choice. A
// text holding a NUL is not written: NS_ERROR_INVALID_ARG.
nsresult WritePreference(nsIPrefBranch* prefs, nsILog4Logger* logger, const char* key, bool value,
                         Shown shown = Shown::Value);
nsresult WritePreference(nsIPrefBranch* prefs, nsILog4Logger* logger, const char* key,
                         int32_t value, Shown shown = Shown::Value);
nsresult WritePreference(nsIPrefBranch* prefs, nsILog4Logger* logger, const char* key,
                         const nsACString& value, Shown shown = Shown::Value);

// One change of an area's preferences, kept whole or not at all: each
// write remembers what its name held; after a failed write nothing more is
// written; Keep saves the file when a value changed, and answers the first
// failure (of a write or of the save) with every written name put back.
// From its making to its answer no other change of the process runs
// (vemto::PrefChange), so a setter makes it before it reads what its
// values depend on. In the web-server process a change that cannot begin
// within the wait for the player writes nothing and answers not kept
// (NS_ERROR_PREFS_OWNER_GONE).
class PreferenceChange {
 public:
  PreferenceChange(nsIPrefBranch* prefs, nsILog4Logger* logger)
      : mHeld(vemto::PrefChange::HoldChangesForCaller()), mPrefs(prefs), mLogger(logger) {
    if (mHeld)
      mChange.emplace(prefs);
    else
      mResult = NS_ERROR_PREFS_OWNER_GONE;
  }

  template <class T>
  nsresult Write(const char* key, const T& value, Shown shown = Shown::Value) {
    if (NS_FAILED(mResult)) return mResult;
    mChange->Remember(key);
    mResult = WritePreference(mPrefs, mLogger, key, value, shown);
    return mResult;
  }
  nsresult Keep() { return mChange ? mChange->Keep(mResult) : mResult; }

 private:
  // First: the change's lock, or none when it could not be had in time.
  std::unique_lock<std::recursive_timed_mutex> mHeld;
  nsIPrefBranch* mPrefs;
  nsILog4Logger* mLogger;
  std::optional<vemto::PrefChange> mChange;
  nsresult mResult = NS_OK;
};

// A change of one preference, kept or not at all.
template <class T>
nsresult ChangePreference(nsIPrefBranch* prefs, nsILog4Logger* logger, const char* key,
                          const T& value, Shown shown = Shown::Value) {
  PreferenceChange change(prefs, logger);
  change.Write(key, value, shown);
  return change.Keep();
}

}  // namespace vemto::devicesettings

#endif
