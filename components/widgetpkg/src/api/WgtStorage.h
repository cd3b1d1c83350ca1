// `window.widget.preferences`: a copy of the declared preferences, ordered
// by name; read-only entries refuse changes. Kept in memory only.
#ifndef WIDGETPKG_API_WGTSTORAGE_H
#define WIDGETPKG_API_WGTSTORAGE_H

#include <map>
#include <utility>

#include "nsIDOMStorage.h"
#include "nsIWgtStorage.h"
#include "nsString.h"

struct WgtPreference {
  bool writable = true;
  nsString value;
};

// Names compare by their UTF-16 code units.
using WgtPreferences = std::map<nsString, WgtPreference>;

class WgtStorage final : public nsIWgtStorage, public nsIDOMStorage {
 public:
  NS_DECL_ISUPPORTS
  // One set of methods answers both interfaces.
  NS_DECL_NSIWGTSTORAGE

  explicit WgtStorage(WgtPreferences aEntries) : mEntries(std::move(aEntries)) {}

 private:
  ~WgtStorage() = default;

  WgtPreferences mEntries;
};

#endif
