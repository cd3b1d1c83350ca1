// A change of preferences kept whole: a failed change or save puts every
// name it touched back as it was (default value, user value and lock), and
// the file is saved only when a value changed. Changes are made one at a
// time, and a save that left the new file in place keeps the new values.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/DataRecorder.h"
#include "vemto/DurableFile.h"
#include "vemto/HeldSave.h"
#include "vemto/PrefChange.h"
#include "vemto/PrefSharing.h"
#include "vemto/TemporaryProfile.h"

namespace {

class PrefChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("pref-change"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mPrefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(mPrefs);
    nsCOMPtr<nsIPrefService> service = do_QueryInterface(mPrefs);
    ASSERT_EQ(NS_OK, service->GetDefaultBranch("", getter_AddRefs(mDefaults)));
  }
  void TearDown() override {
    mPrefs = mDefaults = nullptr;
    vemto::core::Shutdown();
    mProfile.Remove();
  }

  // "name: default/user/locked" of each name, "-" for no value.
  std::string State(std::initializer_list<const char*> names) {
    std::string state;
    for (const char* name : names) {
      int32_t value = 0;
      bool user = false, locked = false;
      state += std::string(name) + ":";
      state += NS_SUCCEEDED(mDefaults->GetIntPref(name, &value)) ? std::to_string(value) : "-";
      mPrefs->PrefHasUserValue(name, &user);
      state += "/" + (user && NS_SUCCEEDED(mPrefs->GetIntPref(name, &value)) ? std::to_string(value)
                                                                             : std::string("-"));
      mPrefs->PrefIsLocked(name, &locked);
      state += locked ? "/locked " : " ";
    }
    return state;
  }
  std::string File() {
    std::ifstream in(mProfile.Profile() + "/prefs.js");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  vemto::test::TemporaryProfile mProfile;
  nsCOMPtr<nsIPrefBranch> mPrefs, mDefaults;
};

TEST_F(PrefChangeTest, AFailedChangeOrSavePutsBackDefaultsUserValuesAndLocks) {
  for (const bool saveFails : {false, true}) {
    SCOPED_TRACE(saveFails ? "the save fails" : "a write fails");
    ASSERT_EQ(NS_OK, mPrefs->UnlockPref("a.b.three"));  // as the last round put it back
    ASSERT_EQ(NS_OK, mDefaults->SetIntPref("a.b.one", 1));
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref("a.b.one", 10));
    ASSERT_EQ(NS_OK, mDefaults->SetIntPref("a.b.two", 2));
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref("a.b.three", 30));
    ASSERT_EQ(NS_OK, mPrefs->LockPref("a.b.three"));
    const auto names = {"a.b.one", "a.b.two", "a.b.three"};
    const std::string before = State(names);
    if (saveFails) std::filesystem::create_directories(mProfile.Profile() + "/prefs.js/in-the-way");
    vemto::PrefChange change(mPrefs);
    change.RememberBranch("a.b");
    ASSERT_EQ(NS_OK, mPrefs->DeleteBranch("a.b"));
    EXPECT_EQ("a.b.one:-/- a.b.two:-/- a.b.three:-/- ", State(names));
    EXPECT_TRUE(NS_FAILED(change.Keep(saveFails ? NS_OK : NS_ERROR_FAILURE)));
    EXPECT_EQ(before, State(names));
    std::filesystem::remove_all(mProfile.Profile() + "/prefs.js");
  }
}

TEST_F(PrefChangeTest, OnlyAChangeOfAValueIsSaved) {
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("a.kept", 1));
  {
    vemto::PrefChange change(mPrefs);
    change.Remember("a.kept");
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref("a.kept", 1));
    EXPECT_EQ(NS_OK, change.Keep(NS_OK));
    EXPECT_EQ("", File()) << "the same value again is no change";
  }
  vemto::PrefChange change(mPrefs);
  change.Remember("a.kept");
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("a.kept", 2));
  EXPECT_EQ(NS_OK, change.Keep(NS_OK));
  EXPECT_NE(std::string::npos, File().find("\"a.kept\", 2")) << File();
}

// A change whose save fails puts back only what it found, and another
// change of the same name, made meanwhile on another thread, neither sees
// the first one's value nor is put back by it: it waits for the first.
TEST_F(PrefChangeTest, AChangeWaitsForTheOneUnderWayAndIsNotPutBackByIt) {
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("a.shared", 1));
  const std::string inTheWay = mProfile.Profile() + "/prefs.js/in-the-way";
  std::filesystem::create_directories(inTheWay);
  std::atomic<bool> secondStarted{false};
  int32_t secondFound = -1;
  nsresult secondAnswer = NS_ERROR_UNEXPECTED;
  std::thread second;
  {
    vemto::PrefChange first(mPrefs);
    first.Remember("a.shared");
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref("a.shared", 10));
    second = std::thread([&] {
      secondStarted = true;
      vemto::PrefChange change(mPrefs);
      change.Remember("a.shared");
      (void)mPrefs->GetIntPref("a.shared", &secondFound);
      secondAnswer = change.Keep(mPrefs->SetIntPref("a.shared", 20));
    });
    while (!secondStarted) std::this_thread::yield();
    EXPECT_TRUE(NS_FAILED(first.Keep(NS_OK)));
    std::filesystem::remove_all(mProfile.Profile() + "/prefs.js");
  }
  second.join();
  EXPECT_EQ(1, secondFound) << "the second change saw the first one's value";
  EXPECT_EQ(NS_OK, secondAnswer);
  int32_t value = 0;
  ASSERT_EQ(NS_OK, mPrefs->GetIntPref("a.shared", &value));
  EXPECT_EQ(20, value);
  EXPECT_NE(std::string::npos, File().find("\"a.shared\", 20")) << File();
}

// While a change's save is held, every other thread reads the values in
// force before it (each name, its user value and the child list); a change
// kept is then seen whole, one whose save failed never.
TEST_F(PrefChangeTest, AChangeIsInForceOnlyOnceKept) {
  struct Row {
    const char* what;
    int saveError;
    const char* after;
  };
  const char* const kBefore = "a.pair.one:-/1 a.pair.two:-/1 a.pair.new:-/- ";
  for (const Row& row : {Row{"kept", 0, "a.pair.one:-/2 a.pair.two:-/2 a.pair.new:-/2 "},
                         Row{"save failed", 5, kBefore}}) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref("a.pair.one", 1));
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref("a.pair.two", 1));
    (void)mPrefs->ClearUserPref("a.pair.new");
    nsresult answer = NS_ERROR_UNEXPECTED;
    std::string seenByTheChange;
    vemto::testing::HeldSave held(mProfile.Profile() + "/faults");
    std::thread changer([&] {
      vemto::PrefChange change(mPrefs);
      for (const char* name : {"a.pair.one", "a.pair.two", "a.pair.new"}) {
        change.Remember(name);
        (void)mPrefs->SetIntPref(name, 2);
      }
      seenByTheChange = State({"a.pair.one", "a.pair.two", "a.pair.new"});
      answer = change.Keep(NS_OK);
    });
    ASSERT_TRUE(held.WaitHeld());
    EXPECT_EQ(kBefore, State({"a.pair.one", "a.pair.two", "a.pair.new"}));
    uint32_t count = 0;
    char** names = nullptr;
    ASSERT_EQ(NS_OK, mPrefs->GetChildList("a.pair.", &count, &names));
    for (uint32_t i = 0; i < count; ++i) free(names[i]);
    free(names);
    EXPECT_EQ(2u, count) << "a name the held change adds is listed";
    held.Release(row.saveError);
    changer.join();
    EXPECT_EQ("a.pair.one:-/2 a.pair.two:-/2 a.pair.new:-/2 ", seenByTheChange);
    EXPECT_EQ(row.saveError == 0, NS_SUCCEEDED(answer));
    EXPECT_EQ(row.after, State({"a.pair.one", "a.pair.two", "a.pair.new"}));
  }
}

// While a change waits for its save (here, or in the web-server process
// for the player's word), a name it wrote is written by someone else: the
// player's state arriving in the web-server process, or another thread of
// the owner. That write is in force at once (read by the other threads,
// told to observers) while the change goes on reading its own; a change
// put back then leaves it in force, never the value the change found, and
// one kept is in force over it.
TEST_F(PrefChangeTest, AWriteBesideAChangeUnderWayIsInForceAndOutlivesItsPutBack) {
  using vemto::prefs::PrefState;
  using vemto::prefs::PrefValue;
  using vemto::prefs::PrefWrite;
  auto value = [&] {
    int32_t v = -1;
    (void)mPrefs->GetIntPref("a.beside", &v);
    return v;
  };
  for (const bool mirror : {true, false}) {
    for (const bool kept : {true, false}) {
      SCOPED_TRACE(std::string(mirror ? "the player's state" : "another thread's write") +
                   (kept ? ", the change kept" : ", the change put back"));
      ASSERT_EQ(NS_OK, mPrefs->SetIntPref("a.beside", 1));
      RefPtr<vemto::test::DataRecorder> told = new vemto::test::DataRecorder();
      ASSERT_EQ(NS_OK, mPrefs->AddObserver("a.beside", told, false));
      std::promise<void> reached, letGo;
      std::shared_future<void> goOn = letGo.get_future().share();
      int32_t readByTheChange = -1;
      std::optional<vemto::testing::HeldSave> held;
      if (mirror) {
        // The player, as the link reaches it: holds the change until let
        // go; a change it keeps it tells (from its channel thread) first.
        vemto::prefs::ForwardPrefWrites([&](const PrefWrite& write) -> nsresult {
          if (write.kind != vemto::prefs::PrefWriteKind::Change) return NS_OK;
          reached.set_value();
          goOn.wait();
          readByTheChange = value();
          if (!kept) return NS_ERROR_PREFS_OWNER_GONE;
          std::thread channel([&] {
            for (const PrefWrite& part : write.writes)
              vemto::prefs::ApplyPrefState(PrefState{part.name, std::nullopt, part.value});
          });
          channel.join();
          return NS_OK;
        });
      } else {
        held.emplace(mProfile.Profile() + "/faults");
      }
      nsresult answer = NS_ERROR_UNEXPECTED;
      std::thread changer([&] {
        vemto::PrefChange change(mPrefs);
        change.Remember("a.beside");
        answer = change.Keep(mPrefs->SetIntPref("a.beside", 5));
      });
      if (mirror) {
        reached.get_future().wait();
      } else {
        ASSERT_TRUE(held->WaitHeld());
      }
      EXPECT_EQ(1, value());
      if (mirror) {
        vemto::prefs::ApplyPrefState(PrefState{"a.beside", std::nullopt, PrefValue(int32_t(7))});
      } else {
        ASSERT_EQ(NS_OK, mPrefs->SetIntPref("a.beside", 7));
      }
      EXPECT_EQ(7, value()) << "in force at once";
      EXPECT_EQ(std::vector<std::string>{"a.beside"}, told->data);
      if (mirror)
        letGo.set_value();
      else
        held->Release(kept ? 0 : 5);
      changer.join();
      if (mirror) {
        EXPECT_EQ(5, readByTheChange) << "the change reads its own";
        vemto::prefs::ForwardPrefWrites({});
      }
      EXPECT_EQ(kept, NS_SUCCEEDED(answer));
      EXPECT_EQ(kept ? 5 : 7, value());
      mPrefs->RemoveObserver("a.beside", told);
      held.reset();
    }
  }
}

// Reads of one scope beside a writer whose changes each set two names to
// one number: no scope reads two numbers.
TEST_F(PrefChangeTest, ReadsOfOneScopeNeverMixTwoChanges) {
  constexpr int kChanges = 40;
  std::atomic<bool> done{false};
  std::atomic<int> mixes{0}, reads{0};
  std::thread writer([&] {
    for (int i = 1; i <= kChanges; ++i) {
      vemto::PrefChange change(mPrefs);
      change.Remember("a.mix.one");
      change.Remember("a.mix.two");
      nsresult rv = mPrefs->SetIntPref("a.mix.one", i);
      if (NS_SUCCEEDED(rv)) rv = mPrefs->SetIntPref("a.mix.two", i);
      EXPECT_EQ(NS_OK, change.Keep(rv));
    }
    done = true;
  });
  auto reader = [&] {
    while (!done) {
      vemto::prefs::ReadScope oneState;
      int32_t one = 0, two = 0;
      (void)mPrefs->GetIntPref("a.mix.one", &one);
      std::this_thread::yield();
      (void)mPrefs->GetIntPref("a.mix.two", &two);
      if (one != two) ++mixes;
      ++reads;
    }
  };
  std::thread first(reader), second(reader);
  writer.join();
  first.join();
  second.join();
  EXPECT_EQ(0, mixes.load()) << "of " << reads.load() << " reads";
  EXPECT_GT(reads.load(), 0);
  int32_t last = 0;
  ASSERT_EQ(NS_OK, mPrefs->GetIntPref("a.mix.one", &last));
  EXPECT_EQ(kChanges, last);
}

// The folder's flush fails and so does putting the old file back: the new
// values stay in memory, as the file holds them, and the answer says so. A
// later change that finds them in force still saves before it answers.
TEST_F(PrefChangeTest, ASaveThatLeftTheNewFileKeepsItsValuesAndIsSavedAgain) {
  const std::string control = mProfile.Profile() + "/faults";
  setenv("VEMTO_TEST_DURABLE_FAULTS", control.c_str(), 1);
  auto arm = [&](const char* fault) { std::ofstream(control) << fault << "\n"; };
  auto change = [&](int32_t to) {
    vemto::PrefChange change(mPrefs);
    change.Remember("a.unflushed");
    return change.Keep(mPrefs->SetIntPref("a.unflushed", to));
  };
  arm("6 5 2");  // the folder's flush, then the put-back
  EXPECT_EQ(NS_ERROR_FILE_REPLACED_UNFLUSHED, change(7));
  int32_t value = 0;
  EXPECT_EQ(NS_OK, mPrefs->GetIntPref("a.unflushed", &value));
  EXPECT_EQ(7, value);
  EXPECT_NE(std::string::npos, File().find("\"a.unflushed\", 7")) << File();
  arm("1 5");  // the next save's first step
  EXPECT_TRUE(NS_FAILED(change(7))) << "the same value answered before it was on disk";
  arm("0 5");
  EXPECT_EQ(NS_OK, change(7));
  arm("1 5");
  EXPECT_EQ(NS_OK, change(7)) << "once on disk, the same value again is no change";
  unsetenv("VEMTO_TEST_DURABLE_FAULTS");
}

}  // namespace
