// The preference service of remote callers: secret values never come out,
// the keys that cannot be set remotely stay as they are, everything else
// passes.
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "NetserverModuleFixture.h"
#include "module/nsWebserverSecretPrefs.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIClassInfo.h"
#include "nsIObserver.h"
#include "nsISupportsImpl.h"
#include "nsIWebserverListenerCheck.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsWeakReference.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/EncipheredPrefs.h"

namespace {

// A secret word counts only as a whole part of the name, set off by a dot, hyphen or underscore:
// "puk_pin" is secret, while "spin" and "hotkey" merely contain the letters. The place matters
// too: "pin-code" is secret, but "key-size" and "password-crypted" are not. Letter case makes no
// difference.
TEST(SecretPrefNames, SecretKeysAreKnownByNameAndByPattern) {
  const struct {
    const char* name;
    bool secret;
  } kRows[] = {
      {"vemto.webserver.password", true},
      {"VEMTO.WEBSERVER.PASSWORD", true},
      {"vemto.webserver.password-crypted", false},  // only says how the password is stored
      {"vemto.webserver.username", false},
      {"vemto.network.proxy.http_password", true},
      {"vemto.vorndell.ssl.certificate.external.password", true},
      {"vemto.vorndell.ssl.certificate.external.name", false},
      {"vemto.vorndell.ssl.certificate.external.enabled", false},
      {"vemto.wifi.passphrase", true},
      {"vemto.wifi.wpa-psk", true},
      {"vemto.wifi.psk", true},
      {"vemto.sim.pin", true},
      {"vemto.sim.pin-code", true},
      {"vemto.sim.puk_pin", true},
      {"vemto.tls.private-key", true},
      {"vemto.tls.key", true},
      {"vemto.cloud.api-secret", true},
      {"vemto.ftp.passwd", true},
      {"vemto.ui.hotkey", false},
      {"vemto.player.spin", false},
      {"vemto.tls.key-size", false},
      {"vemto.keyboard.layout", false},
      {"vemto.log.conf-file", false},
  };
  for (const auto& row : kRows)
    EXPECT_EQ(row.secret, vemto::webserver::IsSecretPref(row.name)) << row.name;
  // Being secret and being unsettable are separate questions. The logging file and the user name
  // are not secret, yet they cannot be set remotely; "vemto.log.level" is the counter-check that
  // its neighbours stay settable.
  EXPECT_TRUE(vemto::webserver::IsRemotelyUnsettablePref("vemto.log.conf-file"));
  EXPECT_TRUE(vemto::webserver::IsRemotelyUnsettablePref("vemto.webserver.httpd.proxy.allow"));
  EXPECT_TRUE(vemto::webserver::IsRemotelyUnsettablePref("vemto.webserver.username"));
  EXPECT_TRUE(vemto::webserver::IsRemotelyUnsettablePref("vemto.webserver.password"));
  EXPECT_FALSE(vemto::webserver::IsRemotelyUnsettablePref("vemto.log.level"));
}

// A branch reaches a key as the store reads branches: a name ending in "."
// (or nothing) is a prefix, any other name is that key and what lies below it.
TEST(SecretPrefNames, BranchesThatReachAnUnsettableKeyAreKnown) {
  // "vemto.log" reaches "vemto.log.conf-file" because that key lies below it, whereas "vemto.lo"
  // only shares letters with it and, lacking a final dot, is no prefix. In the same way "allowed"
  // does not reach "allow", and "conf-file.x" lies below the guarded key without touching it.
  const struct {
    const char* branch;
    bool reaches;
  } kRows[] = {
      {"", true},
      {"vemto.", true},
      {"vemto.log", true},
      {"VEMTO.LOG.", true},
      {"vemto.log.conf-file", true},
      {"vemto.lo", false},
      {"vemto.log.conf", false},
      {"vemto.log.conf-file.x", false},
      {"vemto.webserver.", true},
      {"vemto.webserver.httpd.proxy", true},
      {"vemto.webserver.httpd.proxy.allow", true},
      {"vemto.webserver.httpd.proxy.allowed", false},
      {"vemto.webserver.httpd.lock.", false},
  };
  for (const auto& row : kRows) {
    // The quotes in the message keep the row with the empty branch visible when it fails.
    EXPECT_EQ(row.reaches, vemto::webserver::BranchHasRemotelyUnsettablePref(row.branch))
        << "'" << row.branch << "'";
  }
}

// Holds two views of the same preferences: mPrefs from the base fixture is the store itself,
// mRemote is the filter in front of it. The tests prepare and verify through mPrefs and act
// through mRemote, so a wrong answer of the filter cannot hide itself.
class RemotePrefsTest : public NetserverModuleFixture {
 protected:
  void SetUp() override {
    NetserverModuleFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the set-up would carry on with a half-built fixture.
    if (HasFatalFailure()) return;
    mRemote = do_GetService("@vemto/webserver/remoteprefs;1");
    ASSERT_TRUE(mRemote);
  }
  void TearDown() override {
    // The service reference is dropped before the base fixture takes down what the service was
    // obtained from.
    mRemote = nullptr;
    NetserverModuleFixture::TearDown();
  }

  // Copies the names into strings and then frees the array together with its entries, which belong
  // to the caller. A failed call gives an empty list, so a caller cannot tell it from a branch
  // without children.
  std::vector<std::string> ChildList(nsIPrefBranch* aBranch, const char* aStart) {
    uint32_t count = 0;
    char** names = nullptr;
    std::vector<std::string> result;
    if (NS_FAILED(aBranch->GetChildList(aStart, &count, &names))) return result;
    for (uint32_t i = 0; i < count; ++i) result.emplace_back(names[i]);
    NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, names);
    return result;
  }

  nsCOMPtr<nsIPrefBranch> mRemote;
};

struct SecretRow {
  const char* name;
  int32_t type;
};
// Mixes strings, a number and a flag, because the filter has to go by the name and not by the
// type. The listing check subtracts the size of this table, so each row must be a distinct key
// under "vemto." that counts as secret.
const SecretRow kSecrets[] = {
    {"vemto.webserver.password", nsIPrefBranch::PREF_STRING},
    {"vemto.network.proxy.ssl_password", nsIPrefBranch::PREF_STRING},
    {"vemto.vorndell.ssl.certificate.external.password", nsIPrefBranch::PREF_STRING},
    {"vemto.sim.pin", nsIPrefBranch::PREF_INT},
    {"vemto.wifi.wpa-psk", nsIPrefBranch::PREF_STRING},
    {"vemto.feature.key", nsIPrefBranch::PREF_BOOL},
};

// Returns void because the fatal assertions need it. Such a failure leaves only this helper; the
// calling test goes on, though it is marked as failed.
void SetPref(nsIPrefBranch* aPrefs, const SecretRow& aRow) {
  switch (aRow.type) {
    case nsIPrefBranch::PREF_STRING:
      ASSERT_EQ(NS_OK, aPrefs->SetCharPref(aRow.name, "s3cret"));
      break;
    case nsIPrefBranch::PREF_INT:
      ASSERT_EQ(NS_OK, aPrefs->SetIntPref(aRow.name, 1234));
      break;
    default:
      ASSERT_EQ(NS_OK, aPrefs->SetBoolPref(aRow.name, true));
      break;
  }
}

TEST_F(RemotePrefsTest, SecretValuesAreNeverAnswered) {
  // Written through the store, since the filter itself refuses to set the server's password.
  for (const SecretRow& row : kSecrets) SetPref(mPrefs, row);
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.username", "admin"));

  for (const SecretRow& row : kSecrets) {
    SCOPED_TRACE(row.name);
    char* text = nullptr;
    int32_t number = 0;
    bool flag = false;
    // All three getters are tried on every row, whatever its real type. The same refusal each time
    // means that the error does not give away which type the secret has.
    EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mRemote->GetCharPref(row.name, &text));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mRemote->GetIntPref(row.name, &number));
    EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mRemote->GetBoolPref(row.name, &flag));
    // Starts at a value that is no answer, so the check proves the service wrote PREF_INVALID. The
    // query succeeds and describes the secret like a key that does not exist.
    int32_t type = -1;
    EXPECT_EQ(NS_OK, mRemote->GetPrefType(row.name, &type));
    EXPECT_EQ(nsIPrefBranch::PREF_INVALID, type);
  }

  // The store's list proves that the secrets exist, so their absence from the filtered list means
  // something. The sizes must differ by exactly the six rows of kSecrets: 20 stored names would
  // have to show as 14. Another secret key set by the fixture would upset this count until it had
  // a row too.
  std::vector<std::string> all = ChildList(mPrefs, "vemto.");
  std::vector<std::string> shown = ChildList(mRemote, "vemto.");
  for (const SecretRow& row : kSecrets) {
    EXPECT_NE(all.end(), std::find(all.begin(), all.end(), row.name)) << row.name;
    EXPECT_EQ(shown.end(), std::find(shown.begin(), shown.end(), row.name)) << row.name;
  }
  // Everything else is there, unchanged.
  EXPECT_EQ(all.size() - std::size(kSecrets), shown.size());
  char* user = nullptr;
  ASSERT_EQ(NS_OK, mRemote->GetCharPref("vemto.webserver.username", &user));
  EXPECT_STREQ("admin", user);
  NS_Free(user);
  // Only the result code matters here: the flag stays readable although its name contains
  // "password".
  bool crypted = true;
  EXPECT_EQ(NS_OK, mRemote->GetBoolPref("vemto.webserver.password-crypted", &crypted));
}

TEST_F(RemotePrefsTest, TheLoggingConfigurationAndTheCredentialsCannotBeSet) {
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.log.conf-file", "file:///device/log.xml"));
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.username", "admin"));
  // The key holds a string, so the number and flag setters below could also fail on the type.
  // Expecting the access error in particular shows that the guard answers, not the type check.
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mRemote->SetCharPref("vemto.log.conf-file", "http://x/"));
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mRemote->SetIntPref("vemto.log.conf-file", 1));
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mRemote->SetBoolPref("vemto.log.conf-file", true));
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mRemote->LockPref("vemto.log.conf-file"));
  char* path = nullptr;
  ASSERT_EQ(NS_OK, mPrefs->GetCharPref("vemto.log.conf-file", &path));
  EXPECT_STREQ("file:///device/log.xml", path);
  NS_Free(path);
  // The old pointer was just freed. Without the reset, a failing read would leave it in place and
  // the next NS_Free would release it twice.
  path = nullptr;
  EXPECT_EQ(NS_OK, mRemote->GetCharPref("vemto.log.conf-file", &path)) << "reading it is fine";
  NS_Free(path);

  // The credentials change only through the settings service, which checks
  // them and enciphers the password for the name.
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mRemote->SetCharPref("vemto.webserver.password", "new"));
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mRemote->SetCharPref("vemto.webserver.username", "x"));
  char* user = nullptr;
  ASSERT_EQ(NS_OK, mPrefs->GetCharPref("vemto.webserver.username", &user));
  EXPECT_STREQ("admin", user);
  NS_Free(user);
}

// Every door that changes a preference, tried on a secret, on the keys that
// cannot be set remotely and on an ordinary key: the guarded keys are
// refused and stay as they were; the others change (a secret other than the
// server's password may be written, only never read).
TEST_F(RemotePrefsTest, EveryChangingDoorGuardsOnlyTheUnsettableKeys) {
  // What the store holds for a key, read past the filter.
  struct State {
    int32_t type = 0;
    bool hasUserValue = false;
    bool locked = false;
    std::string value;
    // Compares all four fields, so a door counts as having changed the key even if it only touched
    // the lock or the user value.
    bool operator==(const State&) const = default;
  };
  // The result codes are ignored on purpose: for a key that a door has deleted, the fields keep
  // their defaults or say that there is nothing, and that still compares as different from the
  // state before.
  auto stateOf = [&](const char* key) {
    State state;
    mPrefs->GetPrefType(key, &state.type);
    mPrefs->PrefHasUserValue(key, &state.hasUserValue);
    mPrefs->PrefIsLocked(key, &state.locked);
    if (state.type == nsIPrefBranch::PREF_STRING) {
      char* text = nullptr;
      // The text is copied only on success, because a string cannot be built from a null pointer.
      if (NS_SUCCEEDED(mPrefs->GetCharPref(key, &text))) state.value = text;
      NS_Free(text);
    } else if (state.type == nsIPrefBranch::PREF_INT) {
      int32_t number = 0;
      mPrefs->GetIntPref(key, &number);
      state.value = std::to_string(number);
    } else if (state.type == nsIPrefBranch::PREF_BOOL) {
      bool flag = false;
      mPrefs->GetBoolPref(key, &flag);
      state.value = flag ? "true" : "false";
    }
    return state;
  };
  // Keeps the final dot, so the result is read as a prefix: in "vemto.log.conf-file" the last dot
  // is at index 9, and the first 10 characters give "vemto.log.". A name without a dot gives the
  // empty branch, which means everything, because npos + 1 wraps to 0.
  auto parentOf = [](const std::string& key) { return key.substr(0, key.rfind('.') + 1); };

  // What the key holds before the door is tried. It has to suit the door: a setter needs a value
  // of its own type, and unlocking shows an effect only on a locked key.
  enum class Before { Text, Number, Flag, LockedText };
  struct Door {
    const char* name;
    Before before;
    std::function<nsresult(nsIPrefBranch*, const std::string&)> call;
  };
  const Door kDoors[] = {
      {"SetCharPref", Before::Text,
       [](nsIPrefBranch* b, const std::string& k) { return b->SetCharPref(k.c_str(), "remote"); }},
      {"SetIntPref", Before::Number,
       [](nsIPrefBranch* b, const std::string& k) { return b->SetIntPref(k.c_str(), 7); }},
      {"SetBoolPref", Before::Flag,
       [](nsIPrefBranch* b, const std::string& k) { return b->SetBoolPref(k.c_str(), true); }},
      {"ClearUserPref", Before::Text,
       [](nsIPrefBranch* b, const std::string& k) { return b->ClearUserPref(k.c_str()); }},
      {"LockPref", Before::Text,
       [](nsIPrefBranch* b, const std::string& k) { return b->LockPref(k.c_str()); }},
      {"UnlockPref", Before::LockedText,
       [](nsIPrefBranch* b, const std::string& k) { return b->UnlockPref(k.c_str()); }},
      {"DeleteBranch of the key", Before::Text,
       [](nsIPrefBranch* b, const std::string& k) { return b->DeleteBranch(k.c_str()); }},
      {"ResetBranch of the key", Before::Text,
       [](nsIPrefBranch* b, const std::string& k) { return b->ResetBranch(k.c_str()); }},
      {"DeleteBranch of its parent", Before::Text,
       [&](nsIPrefBranch* b, const std::string& k) {
         // The parent branch names no guarded key itself, so refusing it depends on the filter
         // finding the unsettable key below it.
         return b->DeleteBranch(parentOf(k).c_str());
       }},
      {"ResetBranch of its parent", Before::Text,
       [&](nsIPrefBranch* b, const std::string& k) { return b->ResetBranch(parentOf(k).c_str()); }},
  };
  // The unguarded keys sit in branches of their own, "vemto.test.secret." and "vemto.test.plain.".
  // Beside a guarded key, the two doors that take the parent would be refused and the row could
  // not expect success.
  const struct {
    std::string key;
    bool guarded;
  } kKeys[] = {
      {"vemto.test.secret.password", false},       {"vemto.log.conf-file", true},
      {"vemto.webserver.httpd.proxy.allow", true}, {"vemto.webserver.username", true},
      {"vemto.webserver.password", true},          {"vemto.webserver.password-crypted", true},
      {"vemto.test.plain.value", false},
  };
  std::vector<std::pair<std::string, bool>> keys;
  // Gathered in one list with the enciphered passwords below, so both go through the same doors. A
  // name that occurs twice does no harm, since every run prepares its key afresh.
  for (const auto& key : kKeys) keys.emplace_back(key.key, key.guarded);
  // Every password the settings services keep enciphered, with its flag and
  // the name it is bound to: written here it would stay in clear.
  for (const vemto::EncipheredPassword& entry : vemto::kEncipheredPasswords)
    for (std::string_view name : {entry.password, entry.crypted, entry.userName})
      keys.emplace_back(std::string(name), true);

  for (const auto& [keyName, guarded] : keys) {
    for (const Door& door : kDoors) {
      SCOPED_TRACE(keyName + ", " + door.name);
      const char* name = keyName.c_str();
      // The door before may have left the key locked or holding another type. Unlocking and then
      // deleting gives each door a clean start; the results are ignored because the key may not
      // exist yet.
      mPrefs->UnlockPref(name);
      mPrefs->DeleteBranch(name);
      switch (door.before) {
        case Before::Number:
          // The starting values differ from what the doors write: 1 becomes 7, false becomes true
          // and "device" becomes "remote". Equal values would make a successful call look like no
          // change.
          ASSERT_EQ(NS_OK, mPrefs->SetIntPref(name, 1));
          break;
        case Before::Flag:
          ASSERT_EQ(NS_OK, mPrefs->SetBoolPref(name, false));
          break;
        default:
          ASSERT_EQ(NS_OK, mPrefs->SetCharPref(name, "device"));
          break;
      }
      if (door.before == Before::LockedText) {
        // Locked only after the value is in place, so that the set-up does not have to write to a
        // locked key.
        ASSERT_EQ(NS_OK, mPrefs->LockPref(name));
      }
      // Taken after the whole set-up, lock included, so any difference found later comes from the
      // door alone.
      const State before = stateOf(name);

      nsresult rv = door.call(mRemote, keyName);
      if (guarded) {
        EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, rv);
        EXPECT_TRUE(before == stateOf(name)) << "the path must stay as it was";
      } else {
        EXPECT_EQ(NS_OK, rv);
        EXPECT_FALSE(before == stateOf(name)) << "the door must have changed it";
      }
    }
    mPrefs->UnlockPref(keyName.c_str());
  }
}

// Remote callers reach the service by a name that is no interface's: its
// class information says what it answers.
TEST_F(RemotePrefsTest, ClassInformationListsThePreferenceBranch) {
  nsCOMPtr<nsIClassInfo> info = do_QueryInterface(mRemote);
  ASSERT_TRUE(info);
  uint32_t count = 0;
  nsIID** iids = nullptr;
  ASSERT_EQ(NS_OK, info->GetInterfaces(&count, &iids));
  // Checked fatally before the first entry is read. Only that entry is compared, so the service
  // has to list nsIPrefBranch first; further interfaces may follow.
  ASSERT_LE(1u, count);
  EXPECT_TRUE(iids[0]->Equals(NS_GET_IID(nsIPrefBranch)));
  NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, iids);
}

// Keeps the subject of the latest notification. It supports weak references because the test also
// registers it weakly, and its destructor is private because only the last Release may delete it.
class RecordingObserver final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports* aSubject, const char*, const char16_t*) override {
    mSubject = aSubject;
    return NS_OK;
  }
  nsCOMPtr<nsISupports> mSubject;

 private:
  ~RecordingObserver() = default;
};
NS_IMPL_ISUPPORTS(RecordingObserver, nsIObserver, nsISupportsWeakReference)

// The subject of a notification is the filtering service: the store's own
// branch would answer the secrets.
TEST_F(RemotePrefsTest, ObserversSeeOnlyTheFilteringService) {
  for (bool holdWeak : {false, true}) {
    SCOPED_TRACE(holdWeak ? "held weakly" : "held strongly");
    RefPtr<RecordingObserver> observer = new RecordingObserver();
    ASSERT_EQ(NS_OK, mRemote->AddObserver("vemto.webserver.", observer, holdWeak));
    // Changed in the store, not through the filter, which would refuse this key. The values run
    // "b", "c", "a", "c" over the two rounds, so every write is a real change that can be
    // notified.
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.password", holdWeak ? "a" : "b"));
    ASSERT_TRUE(observer->mSubject) << "notified";
    // XPCOM promises one fixed pointer per object only for nsISupports. Pointers to other
    // interfaces of the same object may differ, so both sides are queried for it before they are
    // compared.
    nsCOMPtr<nsISupports> remoteIdentity = do_QueryInterface(mRemote);
    nsCOMPtr<nsISupports> subjectIdentity = do_QueryInterface(observer->mSubject);
    EXPECT_EQ(remoteIdentity, subjectIdentity);
    nsCOMPtr<nsIPrefBranch> subject = do_QueryInterface(observer->mSubject);
    char* value = nullptr;
    ASSERT_TRUE(subject);
    EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED,
              subject->GetCharPref("vemto.webserver.password", &value));

    ASSERT_EQ(NS_OK, mRemote->RemoveObserver("vemto.webserver.", observer));
    // Cleared so that the check below sees only a notification sent after the removal, not the
    // subject left from the first one.
    observer->mSubject = nullptr;
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.password", "c"));
    EXPECT_FALSE(observer->mSubject) << "removed observers hear nothing";
  }
}

// A provider whose listeners let the administrator in while "<listener>.auth"
// names something: enough of the rule for changes to race on.
class StandInListenerCheck final : public nsIWebserverListenerCheck {
 public:
  // The reference count has to be thread-safe, because the race test changes preferences from two
  // threads and each change may consult the check.
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD CheckListener(const nsACString&) override { return NS_OK; }
  // Accepts every setting, as CheckListener does, so a refusal in the race test does not come from
  // these two.
  NS_IMETHOD CheckListenerSettings(const nsACString&, nsIPrefBranch*) override { return NS_OK; }
  // A listener guards remote calls only if its ".auth" preference can be read and is not empty. A
  // failed read, a null value and "" all count as no authenticator, which is how the test takes
  // one away.
  NS_IMETHOD GuardsRemoteCalls(const nsACString& aName, nsIPrefBranch* aPrefs, nsIPrefBranch*,
                               bool* aGuards) override {
    char* value = nullptr;
    const nsCString pref = aName + ".auth"_ns;
    *aGuards = NS_SUCCEEDED(aPrefs->GetCharPref(pref.get(), &value)) && value && *value;
    NS_Free(value);
    return NS_OK;
  }

 private:
  ~StandInListenerCheck() = default;
};
NS_IMPL_ISUPPORTS(StandInListenerCheck, nsIWebserverListenerCheck)

nsresult StandInListenerCheckConstructor(nsISupports*, const nsIID& aIID, void** aResult) {
  // The local reference keeps the object alive during the query. On success the caller holds its
  // own reference; on failure the object goes away with this one.
  RefPtr<StandInListenerCheck> check = new StandInListenerCheck();
  return check->QueryInterface(aIID, aResult);
}

// Two callers at once, each taking the authenticator of its own listener
// and giving it back: each change alone leaves the other listener, but both
// at once would leave none. A change is checked and made as one step, so
// whoever took its listener's authenticator finds the other's still there.
TEST_F(RemotePrefsTest, TwoChangesAtOnceCannotTogetherTakeTheLastWayIn) {
  static const nsCID kCheckCID = {0x6f1d0c2e, 0x3b7a, 0x4c55, {0x9a, 0, 0, 0, 0, 0, 0, 1}};
  constexpr char kContract[] = "@vemto/test/listenercheck;1";
  ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(kCheckCID, kContract,
                                                    StandInListenerCheckConstructor));
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  ASSERT_TRUE(categories);
  const char* const kListeners[] = {"vemto.test.listener.a", "vemto.test.listener.b"};
  for (const char* listener : kListeners) {
    // Both listeners name the same contract and differ only in the entry name. The entry is not
    // persistent and may replace an existing one.
    ASSERT_EQ(NS_OK, categories->AddCategoryEntry("vemto.webserver.providers", listener, kContract,
                                                  false, true, nullptr));
    const std::string name(listener);
    ASSERT_EQ(NS_OK, mPrefs->SetBoolPref((name + ".enabled").c_str(), true));
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref((name + ".port").c_str(), 8080));
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref((name + ".auth").c_str(), "digest"));
  }
  // One at a time, the second is refused.
  EXPECT_EQ(NS_OK, mRemote->SetCharPref("vemto.test.listener.a.auth", ""));
  // With a's authenticator gone, b's is the last one, so clearing it is refused. The next line
  // gives a's back, and the race starts with both in place.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mRemote->SetCharPref("vemto.test.listener.b.auth", ""));
  ASSERT_EQ(NS_OK, mRemote->SetCharPref("vemto.test.listener.a.auth", "digest"));

  std::atomic<int> taken{0}, bothGone{0};
  // Each round clears the thread's own authenticator, looks for the other's and puts its own back.
  // While its own is cleared, the other thread's attempt to clear must be refused, so the other
  // value has to be there when it is read.
  auto toggle = [&](const std::string& own, const std::string& other) {
    for (int i = 0; i < 300; ++i) {
      // A refusal is expected here: the other thread has taken its own at that moment. The round
      // is skipped and nothing needs putting back.
      if (NS_FAILED(mRemote->SetCharPref(own.c_str(), ""))) continue;
      ++taken;
      char* value = nullptr;
      // Read from the store itself, so the count rests on what is really held and not on the
      // filter's answer.
      if (NS_FAILED(mPrefs->GetCharPref(other.c_str(), &value)) || !value || !*value) ++bothGone;
      NS_Free(value);
      // Giving back must always succeed, since it only adds a way in. If it failed, the listener
      // would stay open and later rounds would prove nothing.
      EXPECT_EQ(NS_OK, mRemote->SetCharPref(own.c_str(), "digest"));
    }
  };
  std::thread first(toggle, "vemto.test.listener.a.auth", "vemto.test.listener.b.auth");
  std::thread second(toggle, "vemto.test.listener.b.auth", "vemto.test.listener.a.auth");
  // Both threads use the counters and the fixture by reference, so they have to end before the
  // totals are read and the test returns.
  first.join();
  second.join();
  // Guards against an empty success: if every change were refused, bothGone would be 0 without
  // anything having been tried.
  EXPECT_LT(0, taken.load());
  EXPECT_EQ(0, bothGone.load());
}

}  // namespace
