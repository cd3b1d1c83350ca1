/*
 * Reads and writes single preferences and logs each value through the two helpers below, which
 * leave out the text of secrets. Reads turn a failed lookup into the caller's fallback, while
 * writes return the store's result. Nothing here saves the file or puts a value back:
 * PreferenceChange does that around WritePreference.
 */
#include "common/Preferences.h"

#include "Log4Sequence.h"
#include "common/SettingText.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"

namespace vemto::devicesettings {

namespace {

// One line for one value; `text` is the value as the line shows it.
void LogValue(nsILog4Logger* logger, const char* verb, const char* key, const char* text,
              Shown shown) {
  if (shown == Shown::KeyOnly) {
    LOG4_DEBUG(logger, "%s preference %s", verb, key);
  } else {
    LOG4_DEBUG(logger, "%s preference %s = %s", verb, key, text);
  }
}

void LogNumber(nsILog4Logger* logger, const char* verb, const char* key, int value, Shown shown) {
  // Tested first so that no number is formatted when DEBUG is off. The buffer fits the longest
  // value, -2147483648, which takes 11 characters and the NUL.
  if (!vemto::logservice::IsEnabled(logger, vemto::logservice::Level::Debug)) return;
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  LogValue(logger, verb, key, text, shown);
}

}  // namespace

nsresult GetPreferencesQuietly(nsIPrefBranch** aPrefs) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_IPCPREFS_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  // A lookup that succeeds without an object becomes a failure, so NS_OK here means a non-null
  // pointer.
  if (!prefs) return NS_ERROR_FAILURE;
  prefs.forget(aPrefs);
  return NS_OK;
}

nsCOMPtr<nsIPrefBranch> GetPreferences(nsILog4Logger* logger) {
  nsCOMPtr<nsIPrefBranch> prefs;
  if (NS_FAILED(GetPreferencesQuietly(getter_AddRefs(prefs))))
    LOG4_ERROR(logger, "Can't get preferences service");
  return prefs;
}

bool ReadPreference(nsIPrefBranch* prefs, nsILog4Logger* logger, const char* key, bool fallback,
                    Shown shown) {
  bool value = fallback;
  // The fallback is assigned again in case the failed call changed the variable.
  if (NS_FAILED(prefs->GetBoolPref(key, &value))) value = fallback;
  LogValue(logger, "Getting", key, value ? "true" : "false", shown);
  return value;
}

template <class T>
requires std::is_integral_v<T> T ReadPreference(nsIPrefBranch* prefs, nsILog4Logger* logger,
                                                const char* key, T fallback, Shown shown) {
  int32_t stored = 0;
  // The cast keeps the low bits: a stored 70000 read as int16_t gives 4464.
  T value = NS_SUCCEEDED(prefs->GetIntPref(key, &stored)) ? static_cast<T>(stored) : fallback;
  LogNumber(logger, "Getting", key, static_cast<int>(value), shown);
  return value;
}

// The template's body is in this source file, so other files can link only against the types
// instantiated here; a further integer type needs its own line.
template int16_t ReadPreference<int16_t>(nsIPrefBranch*, nsILog4Logger*, const char*, int16_t,
                                         Shown);
template int32_t ReadPreference<int32_t>(nsIPrefBranch*, nsILog4Logger*, const char*, int32_t,
                                         Shown);

uint16_t ReadPort(nsIPrefBranch* prefs, nsILog4Logger* logger, const char* key, uint16_t fallback) {
  int32_t stored = 0;
  uint16_t value = fallback;
  if (NS_SUCCEEDED(prefs->GetIntPref(key, &stored))) {
    // Adding 65536 undoes the signed 16-bit storage: port 40000 was kept as -25536 and comes back
    // as 40000. A value such as 70000 meets neither branch and leaves the fallback.
    if (stored >= -32768 && stored < 0) {
      value = static_cast<uint16_t>(stored + 65536);
    } else if (stored >= 0 && stored <= 65535) {
      value = static_cast<uint16_t>(stored);
    }
  }
  LogNumber(logger, "Getting", key, value, Shown::Value);
  return value;
}

nsCString ReadPreference(nsIPrefBranch* prefs, nsILog4Logger* logger, const char* key,
                         const nsACString& fallback, Shown shown) {
  nsCString value;
  char* stored = nullptr;
  if (NS_SUCCEEDED(prefs->GetCharPref(key, &stored)) && stored) {
    value.Assign(stored);
  } else {
    value.Assign(fallback);
  }
  // The store's string belongs to this function and has been copied by now; free accepts the null
  // left by a failed read.
  free(stored);
  LogValue(logger, "Getting", key, value.get(), shown);
  return value;
}

nsresult WritePreference(nsIPrefBranch* prefs, nsILog4Logger* logger, const char* key, bool value,
                         Shown shown) {
  // The line is logged whatever the setter answers, so only the returned result tells whether the
  // value was taken.
  nsresult rv = prefs->SetBoolPref(key, value);
  LogValue(logger, "Setting", key, value ? "true" : "false", shown);
  return rv;
}

nsresult WritePreference(nsIPrefBranch* prefs, nsILog4Logger* logger, const char* key,
                         int32_t value, Shown shown) {
  nsresult rv = prefs->SetIntPref(key, value);
  LogNumber(logger, "Setting", key, value, shown);
  return rv;
}

nsresult WritePreference(nsIPrefBranch* prefs, nsILog4Logger* logger, const char* key,
                         const nsACString& value, Shown shown) {
  // The store keeps texts up to their first NUL: a text holding one would
  // be kept cut, so it is not kept at all.
  if (HasNul(value)) return NS_ERROR_INVALID_ARG;
  // An nsACString need not end in a NUL, which SetCharPref relies on, so a terminated copy is
  // made.
  const nsCString text(value);
  nsresult rv = prefs->SetCharPref(key, text.get());
  LogValue(logger, "Setting", key, text.get(), shown);
  return rv;
}

}  // namespace vemto::devicesettings
