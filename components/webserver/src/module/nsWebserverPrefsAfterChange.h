// A read-only view of the preferences as they would be after one change a
// remote caller asks for, so that the change can be checked before it is
// made. It keeps the store's rules: a value of another type than the name
// holds, or any change of a locked name's user value, changes nothing;
// clearing or resetting leaves the default value; deleting leaves nothing.
// The view of the next start reads, for a name the store holds no value for
// (its branch deleted during the run), the default the start read
// (module/StartDefaults.h), as the next start reads the defaults files again.
// Its writes fail with NS_ERROR_OBJECT_IS_IMMUTABLE; it tells no observer
// (NS_ERROR_NOT_IMPLEMENTED).
#ifndef NSWEBSERVERPREFSAFTERCHANGE_H
#define NSWEBSERVERPREFSAFTERCHANGE_H

#include <string>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "vemto/PrefValue.h"

namespace vemto::webserver {

// The value in effect of `name` in `branch` into `value`; false when it has
// none (or there is no branch).
bool ReadPrefValue(nsIPrefBranch* branch, const char* name, vemto::prefs::PrefValue& value);

}  // namespace vemto::webserver

class nsWebserverPrefsAfterChange final : public nsIPrefBranch {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPREFBRANCH

  enum class Change {
    Set,           // the preference `name` takes `value`
    ClearUser,     // the preference `name` loses its user value
    ResetBranch,   // the branch `name` loses its user values
    DeleteBranch,  // the branch `name` loses every value
    None,          // nothing changes
  };

  // `aPrefs`: the store as it is (the root branch of the preference service).
  // `aValue` is the value of Set only. The view of the running server.
  nsWebserverPrefsAfterChange(nsIPrefBranch* aPrefs, Change aChange, std::string aName,
                              vemto::prefs::PrefValue aValue = {});

  // The view of the next start after the change: the start reads the
  // defaults files again, so a deleted branch has its defaults there.
  static RefPtr<nsWebserverPrefsAfterChange> AtNextStart(nsIPrefBranch* aPrefs, Change aChange,
                                                         std::string aName,
                                                         vemto::prefs::PrefValue aValue = {});

 private:
  nsWebserverPrefsAfterChange(nsIPrefBranch* aPrefs, Change aChange, std::string aName,
                              vemto::prefs::PrefValue aValue, bool aAtNextStart);
  ~nsWebserverPrefsAfterChange() = default;

  bool Touches(const std::string& aName) const;
  // The value in effect of `aName` after the change into `aValue`; false
  // when it has none.
  bool ValueAfter(const char* aName, vemto::prefs::PrefValue& aValue) const;
  // ValueAfter as the store holds it, without the start's defaults.
  bool ValueInStoreAfter(const char* aName, vemto::prefs::PrefValue& aValue) const;
  nsresult Read(const char* aName, vemto::prefs::PrefType aType,
                vemto::prefs::PrefValue& aValue) const;

  const nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCOMPtr<nsIPrefBranch> mDefaults;  // null when the service has no default branch
  const Change mChange;
  const std::string mName;
  const vemto::prefs::PrefValue mValue;
  const bool mAtNextStart;
};

#endif
