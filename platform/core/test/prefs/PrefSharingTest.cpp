// The store's hooks for a second host process: the owner's listener and
// the mirror's forwarder, without a channel in between.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PrefTestFixture.h"
#include "nsIObserver.h"
#include "nsISupportsImpl.h"
#include "nsString.h"
#include "prefs/PrefService.h"
#include "prefs/PrefStore.h"
#include "vemto/DataRecorder.h"
#include "vemto/DurableFile.h"
#include "vemto/HeldSave.h"
#include "vemto/PrefSharing.h"

namespace {

using vemto::prefs::PrefState;
using vemto::prefs::PrefValue;
using vemto::prefs::PrefWrite;
using vemto::prefs::PrefWriteKind;

using SharingTest = PrefTest;

// "name: default/user/locked" with "-" for a missing value.
std::string Describe(const PrefState& s) {
  auto text = [](const std::optional<PrefValue>& v) -> std::string {
    if (!v) return "-";
    if (auto* b = std::get_if<bool>(&*v)) return *b ? "true" : "false";
    if (auto* i = std::get_if<int32_t>(&*v)) return std::to_string(*i);
    return "'" + std::get<std::string>(*v) + "'";
  };
  return s.name + ": " + text(s.defaultValue) + "/" + text(s.userValue) +
         (s.locked ? "/locked" : "");
}

TEST_F(SharingTest, TheListenerHearsTheSnapshotThenEveryWriteInOrder) {
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("s.a", "1"));
  ASSERT_EQ(NS_OK, mRoot->LockPref("s.locked"));
  std::vector<std::string> heard;
  vemto::prefs::SharePrefChanges([&](const PrefState& s) { heard.push_back(Describe(s)); });
  EXPECT_EQ((std::vector<std::string>{"s.a: -/'1'", "s.locked: -/-/locked"}), heard);

  heard.clear();
  nsCOMPtr<nsIPrefBranch> defaults;
  ASSERT_EQ(NS_OK, mService->GetDefaultBranch("s.", getter_AddRefs(defaults)));
  ASSERT_EQ(NS_OK, defaults->SetIntPref("b", 5));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("s.b", 6));
  EXPECT_EQ(NS_ERROR_UNEXPECTED, mRoot->SetCharPref("s.b", "no")) << "types still hold";
  ASSERT_EQ(NS_OK, mRoot->ClearUserPref("s.a"));
  ASSERT_EQ(NS_OK, mRoot->UnlockPref("s.locked"));
  ASSERT_EQ(NS_OK, mRoot->DeleteBranch("s.b"));
  EXPECT_EQ(
      (std::vector<std::string>{"s.b: 5/-", "s.b: 5/6", "s.a: -/-", "s.locked: -/-", "s.b: -/-"}),
      heard);

  vemto::prefs::SharePrefChanges({});
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("s.c", "x"));
  EXPECT_EQ(5u, heard.size());
}

// The other process's change, while its save is held, is neither told to
// the other process nor read by the owner's other threads; then its names
// go out once, as the save left them.
TEST_F(SharingTest, AChangeGoesOutOnlyOnceKept) {
  for (const int saveError : {0, 5}) {
    SCOPED_TRACE(saveError ? "the save fails" : "kept");
    ASSERT_EQ(NS_OK, mRoot->SetCharPref("k.user", "old"));
    ASSERT_EQ(NS_OK, mRoot->SetCharPref("k.password", "old"));
    std::mutex heardLock;
    std::vector<std::string> heard;
    vemto::prefs::SharePrefChanges([&](const PrefState& s) {
      std::lock_guard<std::mutex> guard(heardLock);
      heard.push_back(Describe(s));
    });
    heard.clear();
    PrefWrite change{PrefWriteKind::Change, std::string(), std::nullopt};
    for (const char* name : {"k.user", "k.password"})
      change.writes.push_back({PrefWriteKind::SetUser, name, PrefValue(std::string("new"))});
    vemto::testing::HeldSave held(PrefsPath() + "-faults");
    nsresult answer = NS_ERROR_UNEXPECTED;
    std::thread owner([&] { answer = vemto::prefs::ApplyPrefWrite(change); });
    ASSERT_TRUE(held.WaitHeld());
    EXPECT_EQ("old old", CharPref(mRoot, "k.user") + " " + CharPref(mRoot, "k.password"));
    {
      std::lock_guard<std::mutex> guard(heardLock);
      EXPECT_TRUE(heard.empty()) << heard.front();
    }
    held.Release(saveError);
    owner.join();
    EXPECT_EQ(saveError == 0, NS_SUCCEEDED(answer));
    const std::string now = saveError ? "'old'" : "'new'";
    EXPECT_EQ((std::vector<std::string>{"k.user: -/" + now, "k.password: -/" + now}), heard);
    EXPECT_EQ(saveError ? "old old" : "new new",
              CharPref(mRoot, "k.user") + " " + CharPref(mRoot, "k.password"));
    vemto::prefs::SharePrefChanges({});
  }
}

// A write of the owner's own beside the other process's change under way,
// of a name that change wrote, is in force at once and goes out at once;
// the change put back then leaves it, kept goes over it.
TEST_F(SharingTest, AWriteBesideTheOtherProcesssChangeIsInForceAtOnce) {
  for (const int saveError : {0, 5}) {
    SCOPED_TRACE(saveError ? "the change is put back" : "the change is kept");
    ASSERT_EQ(NS_OK, mRoot->SetCharPref("b.name", "old"));
    std::mutex heardLock;
    std::vector<std::string> heard;
    auto heardNow = [&] {
      std::lock_guard<std::mutex> guard(heardLock);
      return heard;
    };
    vemto::prefs::SharePrefChanges([&](const PrefState& s) {
      std::lock_guard<std::mutex> guard(heardLock);
      heard.push_back(Describe(s));
    });
    heard.clear();
    PrefWrite change{PrefWriteKind::Change, std::string(), std::nullopt};
    change.writes.push_back({PrefWriteKind::SetUser, "b.name", PrefValue(std::string("new"))});
    vemto::testing::HeldSave held(PrefsPath() + "-faults");
    nsresult answer = NS_ERROR_UNEXPECTED;
    std::thread owner([&] { answer = vemto::prefs::ApplyPrefWrite(change); });
    ASSERT_TRUE(held.WaitHeld());
    ASSERT_EQ(NS_OK, mRoot->SetCharPref("b.name", "beside"));
    EXPECT_EQ("beside", CharPref(mRoot, "b.name"));
    EXPECT_EQ((std::vector<std::string>{"b.name: -/'beside'"}), heardNow());
    held.Release(saveError);
    owner.join();
    EXPECT_EQ(saveError == 0, NS_SUCCEEDED(answer));
    const std::string now = saveError ? "beside" : "new";
    EXPECT_EQ(now, CharPref(mRoot, "b.name"));
    EXPECT_EQ((std::vector<std::string>{"b.name: -/'beside'", "b.name: -/'" + now + "'"}),
              heardNow());
    vemto::prefs::SharePrefChanges({});
  }
}

// The other process's change, saved and held for its word, meanwhile finds
// prefs.js written anew by a save of another thread, of the values in force
// without it; whether that save was made or left its file in place
// unflushed, the file holds the change once it is put in force, as the next
// start reads it.
TEST_F(SharingTest, AChangeInForceIsInTheFileWhateverSaveWroteItWhileHeld) {
  struct Row {
    const char* name;
    const char* faults;  // of the save beside; empty: made as usual
    nsresult besideSaved;
  };
  const Row rows[] = {
      {"made", "", NS_OK},
      {"left unflushed", "6 5 2\n", NS_ERROR_FILE_REPLACED_UNFLUSHED},
  };
  const std::string control = PrefsPath() + "-faults";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(NS_OK, mRoot->SetCharPref("h.name", "old"));
    ASSERT_EQ(NS_OK, mService->SavePrefFile(nullptr));
    PrefWrite write{PrefWriteKind::SetUser, "h.name", PrefValue(std::string(row.name))};
    nsresult besideSaved = NS_ERROR_UNEXPECTED;
    bool inForce = false;
    const nsresult rv = vemto::prefs::RunHeldPrefChange(
        {write},
        [&](nsresult saved) {
          EXPECT_EQ(NS_OK, saved);
          setenv("VEMTO_TEST_DURABLE_FAULTS", control.c_str(), 1);
          WriteFile(control, row.faults);
          std::thread([&] { besideSaved = mService->SavePrefFile(nullptr); }).join();
          unsetenv("VEMTO_TEST_DURABLE_FAULTS");
          EXPECT_EQ(std::string::npos, ReadFile(PrefsPath()).find(row.name));
          return true;
        },
        &inForce);
    EXPECT_EQ(row.besideSaved, besideSaved);
    EXPECT_EQ(NS_OK, rv);
    EXPECT_TRUE(inForce);
    EXPECT_EQ(row.name, CharPref(mRoot, "h.name"));
    EXPECT_NE(std::string::npos, ReadFile(PrefsPath()).find(row.name)) << ReadFile(PrefsPath());
  }
}

// A change of the owner's own saved, then, before it ends, a save of another
// thread writes the values in force without it (that save waited for the
// change's own): the change kept is in the file all the same.
TEST_F(SharingTest, AChangeKeptIsInTheFileWhenASaveBesideFollowedItsOwn) {
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("k.name", "old"));
  ASSERT_EQ(NS_OK, mService->SavePrefFile(nullptr));
  std::thread([&] {
    vemto::prefs::ChangeScope change;
    ASSERT_EQ(NS_OK, mRoot->SetCharPref("k.name", "kept"));
    ASSERT_EQ(NS_OK, mService->SavePrefFile(nullptr));
    std::thread([&] { EXPECT_EQ(NS_OK, mService->SavePrefFile(nullptr)); }).join();
    EXPECT_EQ(std::string::npos, ReadFile(PrefsPath()).find("kept"));
  }).join();
  EXPECT_EQ("kept", CharPref(mRoot, "k.name"));
  EXPECT_NE(std::string::npos, ReadFile(PrefsPath()).find("kept")) << ReadFile(PrefsPath());
}

// The other process's change arrives while one of the owner's own is under
// way (they hold different locks): it waits for that one to end, so that
// nothing of it is read or told before it is kept, whether the first is
// kept or put back.
TEST_F(SharingTest, AChangeBesideAnotherUnderWayWaitsForItsEnd) {
  for (const int saveError : {0, 5}) {
    SCOPED_TRACE(saveError ? "the first is put back" : "the first is kept");
    ASSERT_EQ(NS_OK, mRoot->SetCharPref("w.local", "old"));
    ASSERT_EQ(NS_OK, mRoot->SetCharPref("w.remote", "old"));
    std::mutex heardLock;
    std::vector<std::string> heard;
    auto heardNow = [&] {
      std::lock_guard<std::mutex> guard(heardLock);
      return heard;
    };
    vemto::prefs::SharePrefChanges([&](const PrefState& s) {
      std::lock_guard<std::mutex> guard(heardLock);
      heard.push_back(Describe(s));
    });
    heard.clear();
    vemto::testing::HeldSave held(PrefsPath() + "-faults");
    std::thread local([&] {
      vemto::prefs::ChangeScope scope;
      (void)mRoot->SetCharPref("w.local", "new");
      if (NS_FAILED(mService->SavePrefFile(nullptr))) (void)mRoot->SetCharPref("w.local", "old");
    });
    ASSERT_TRUE(held.WaitHeld());
    PrefWrite change{PrefWriteKind::Change, std::string(), std::nullopt};
    change.writes.push_back({PrefWriteKind::SetUser, "w.remote", PrefValue(std::string("new"))});
    nsresult answer = NS_ERROR_UNEXPECTED;
    std::thread remote([&] { answer = vemto::prefs::ApplyPrefWrite(change); });
    // Either it waits, or it was already told while the first is held.
    RefPtr<vemto::prefs::PrefService> service = vemto::prefs::GetPrefService();
    while (service->Store()->ChangesWaiting() == 0 && heardNow().empty()) std::this_thread::yield();
    EXPECT_EQ((std::vector<std::string>{}), heardNow());
    EXPECT_EQ("old old", CharPref(mRoot, "w.local") + " " + CharPref(mRoot, "w.remote"));
    held.Release(saveError);
    local.join();
    remote.join();
    EXPECT_EQ(NS_OK, answer);
    // The first's names go out as its end left them, then the other's.
    const std::string localNow = saveError ? "'old'" : "'new'";
    EXPECT_EQ((std::vector<std::string>{"w.local: -/" + localNow, "w.remote: -/'new'"}),
              heardNow());
    EXPECT_EQ(saveError ? "old new" : "new new",
              CharPref(mRoot, "w.local") + " " + CharPref(mRoot, "w.remote"));
    vemto::prefs::SharePrefChanges({});
  }
}

TEST_F(SharingTest, AMirrorForwardsItsWritesAndTakesTheOwnersStates) {
  RefPtr<vemto::test::DataRecorder> recorder = new vemto::test::DataRecorder();
  ASSERT_EQ(NS_OK, mRoot->AddObserver("m.", recorder, false));
  std::vector<PrefWrite> sent;
  // The owner, as the channel would reach it: refuses "m.bad", else sends
  // the state back before it answers.
  vemto::prefs::ForwardPrefWrites([&](const PrefWrite& w) -> nsresult {
    sent.push_back(w);
    if (w.name == "m.bad") return NS_ERROR_UNEXPECTED;
    if (w.kind == PrefWriteKind::SetUser) vemto::prefs::ApplyPrefState({w.name, {}, w.value});
    return NS_OK;
  });

  ASSERT_EQ(NS_OK, mRoot->SetCharPref("m.x", "v"));
  EXPECT_EQ("v", CharPref(mRoot, "m.x")) << "the writer reads its own write";
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("m.x", "v"));  // the same again: no change
  EXPECT_EQ(NS_ERROR_UNEXPECTED, mRoot->SetIntPref("m.bad", 1));
  int32_t type = 0;
  ASSERT_EQ(NS_OK, mRoot->GetPrefType("m.bad", &type));
  EXPECT_EQ(nsIPrefBranch::PREF_INVALID, type);
  ASSERT_EQ(NS_OK, mService->SavePrefFile(nullptr));
  EXPECT_EQ("", ReadFile(PrefsPath())) << "the owner saves, not the mirror";
  ASSERT_EQ(4u, sent.size());
  EXPECT_EQ(PrefWriteKind::Save, sent[3].kind);
  EXPECT_EQ((std::vector<std::string>{"m.x"}), recorder->data);

  // The owner's own changes arrive the same way; one notification each.
  vemto::prefs::ApplyPrefState({"m.y", PrefValue(int32_t(1)), std::nullopt, true});
  vemto::prefs::ApplyPrefState({"m.x", std::nullopt, std::nullopt, false});
  EXPECT_EQ((std::vector<std::string>{"m.x", "m.y", "m.x"}), recorder->data);
  bool locked = false;
  ASSERT_EQ(NS_OK, mRoot->PrefIsLocked("m.y", &locked));
  EXPECT_TRUE(locked);

  vemto::prefs::ForwardPrefWrites({});
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("m.z", "local"));
  EXPECT_EQ(4u, sent.size());
  EXPECT_EQ("local", CharPref(mRoot, "m.z"));
  mRoot->RemoveObserver("m.", recorder);
}

// Every write the mirror sends answers what the owner answered: a lock
// the owner never confirmed (it gave no answer in time, or refused) is no
// lock, and the caller is told so.
TEST_F(SharingTest, EveryVerbSentToTheOwnerAnswersTheOwnersResult) {
  struct Verb {
    const char* name;
    std::function<nsresult()> call;
  };
  const Verb kVerbs[] = {
      {"SetIntPref", [&] { return mRoot->SetIntPref("v.a", 1); }},
      {"ClearUserPref", [&] { return mRoot->ClearUserPref("v.a"); }},
      {"LockPref", [&] { return mRoot->LockPref("v.a"); }},
      {"UnlockPref", [&] { return mRoot->UnlockPref("v.a"); }},
      {"DeleteBranch", [&] { return mRoot->DeleteBranch("v."); }},
      {"ResetBranch", [&] { return mRoot->ResetBranch("v."); }},
      {"ResetUserPrefs", [&] { return mService->ResetUserPrefs(); }},
      {"ResetPrefs", [&] { return mService->ResetPrefs(); }},
      {"SavePrefFile", [&] { return mService->SavePrefFile(nullptr); }},
  };
  for (const nsresult owner : {NS_OK, NS_ERROR_PREFS_OWNER_GONE, NS_ERROR_FAILURE}) {
    vemto::prefs::ForwardPrefWrites([owner](const PrefWrite&) { return owner; });
    for (const Verb& verb : kVerbs) EXPECT_EQ(owner, verb.call()) << verb.name;
  }
  vemto::prefs::ForwardPrefWrites({});
}

}  // namespace
