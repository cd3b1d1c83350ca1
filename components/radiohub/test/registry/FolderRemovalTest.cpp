// Device folders removed all or none, and what a kill left of a removal put
// right: the staging folder moved back, the removed one deleted. Each step
// failed and killed in turn is the hub's host test (strace).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "registry/FolderRemoval.h"
#include "support/FolderStepFault.h"
#include "support/HubFixture.h"
#include "vemto/ChildCheck.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::FinishFolderRemoval;
using vemto::radiohub::RemoveFoldersTogether;
using vemto::radiohub::test::FolderStepFault;
using vemto::radiohub::test::HubFixture;

class FolderRemovalTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub(2);
    mProfile = DeviceRoot() + "/usr/tarsilo/profile/ux2100";
  }
  void MakeDevice(const std::string& aFolder) const {
    fs::create_directories(mProfile / aFolder / "inner");
    std::ofstream(mProfile / aFolder / ".config") << aFolder;
    fs::create_symlink("/nonexistent", mProfile / aFolder / "link");
  }
  // Lines that tell of a leftover set aside.
  size_t SetAsideLines() const {
    size_t lines = 0;
    for (const auto& message : mCapture->Messages())
      lines += message.text.starts_with("Set .removing");
    return lines;
  }
  bool Hidden() const {
    for (const auto& entry : fs::directory_iterator(mProfile))
      if (entry.path().filename().string().starts_with(".remov")) return true;
    return false;
  }

  fs::path mProfile;
};

TEST_F(FolderRemovalTest, FoldersGoTogetherAndLeaveNothingHidden) {
  MakeDevice("tavrin/06415678");
  MakeDevice("broadcaster_devices/E215001122AA");
  MakeDevice("broadcaster_devices/E215001122AB");
  EXPECT_EQ(NS_OK, RemoveFoldersTogether({"/usr/tarsilo/profile/ux2100/tavrin/06415678"_ns,
                                          "/usr/tarsilo/profile/ux2100/broadcaster_devices/"
                                          "E215001122AA"_ns,
                                          "/usr/tarsilo/profile/ux2100/tavrin/06415679"_ns}));
  EXPECT_FALSE(fs::exists(mProfile / "tavrin/06415678"));
  EXPECT_FALSE(fs::exists(mProfile / "broadcaster_devices/E215001122AA"));
  EXPECT_TRUE(fs::exists(mProfile / "broadcaster_devices/E215001122AB/.config"));
  EXPECT_FALSE(Hidden());
  // A role root whole, given with its closing '/'.
  EXPECT_EQ(NS_OK, RemoveFoldersTogether({"/usr/tarsilo/profile/ux2100/broadcaster_devices/"_ns}));
  EXPECT_FALSE(fs::exists(mProfile / "broadcaster_devices"));
  EXPECT_TRUE(fs::exists(mProfile / "tavrin"));
  EXPECT_FALSE(Hidden());
  // Nothing there: nothing to do.
  EXPECT_EQ(NS_OK, RemoveFoldersTogether({"/usr/tarsilo/profile/ux2100/tavrin/06415678"_ns}));
  EXPECT_FALSE(Hidden());
}

TEST_F(FolderRemovalTest, OnlyRoleRootsAndTheirFoldersAreTaken) {
  MakeDevice("tavrin/06415678");
  for (const char* path : {"/usr/tarsilo/profile/ux2100/", "/usr/tarsilo/profile/ux2100/.removed",
                           "/usr/tarsilo/profile/ux2100/tavrin/../tavrin/06415678",
                           "/usr/tarsilo/profile/other", "/tmp/tavrin/file_transfer/06415678"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(NS_ERROR_INVALID_ARG, RemoveFoldersTogether({nsCString(path)}));
  }
  EXPECT_TRUE(fs::exists(mProfile / "tavrin/06415678/.config"));
  EXPECT_FALSE(Hidden());
}

// A kill before the deciding rename leaves the staging folder: its folders
// go back. A kill after it leaves the removed folder: it is deleted.
TEST_F(FolderRemovalTest, WhatAKillLeftIsPutRight) {
  MakeDevice(".removing/tavrin.06415678");
  MakeDevice(".removing/broadcaster_devices.E215001122AA");
  MakeDevice(".removed-1/tavrin.06415679");
  MakeDevice(".removed-4/tavrin.0641567A");
  fs::create_directories(mProfile / "broadcaster_devices");
  EXPECT_EQ(NS_OK, FinishFolderRemoval());
  EXPECT_EQ(".removing/tavrin.06415678", [&] {
    std::ifstream in(mProfile / "tavrin/06415678/.config");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  EXPECT_TRUE(fs::is_symlink(mProfile / "broadcaster_devices/E215001122AA/link"));
  EXPECT_FALSE(fs::exists(mProfile / "tavrin/06415679"));
  EXPECT_FALSE(fs::exists(mProfile / "tavrin/0641567A"));
  EXPECT_FALSE(Hidden());

  // A whole role root staged goes back whole.
  MakeDevice(".removing/broadcaster_devices/E215001122AB");
  fs::remove_all(mProfile / "broadcaster_devices");
  EXPECT_EQ(NS_OK, FinishFolderRemoval());
  EXPECT_TRUE(fs::exists(mProfile / "broadcaster_devices/E215001122AB/.config"));
  EXPECT_FALSE(Hidden());
}

// What a removal left that the start can neither finish nor undo is set
// aside whole under a name no removal uses, logged once; the removals
// after it go on. A folder made again where a staged one came from is
// never written over, and nothing outside the profile is touched.
TEST_F(FolderRemovalTest, ALeftoverIsSetAsideAndBlocksNoLaterRemoval) {
  const fs::path outside = fs::path(DeviceRoot()) / "outside";
  const struct {
    const char* kind;
    std::function<void()> leave;
    const char* staged;  // what the set-aside folder holds, "" for none
  } rows[] = {
      {"a plain file", [&] { std::ofstream(mProfile / ".removing") << "x"; }, ""},
      {"a link to an outside folder",
       [&] { fs::create_directory_symlink(outside, mProfile / ".removing"); }, ""},
      {"a device folder made again",
       [&] {
         MakeDevice(".removing/tavrin.06415678");
         MakeDevice("tavrin/06415678");
       },
       "tavrin.06415678"},
      {"a role root made again", [&] { MakeDevice(".removing-2/tavrin/06415670"); },
       "tavrin/06415670"},
      {"a name of no folder of the hub's", [&] { MakeDevice(".removing/nowhere.x.y"); },
       "nowhere.x.y"},
      {"a device folder whose role root is a link",
       [&] {
         MakeDevice(".removing-1/broadcaster_devices.E215001122AA");
         fs::create_directory_symlink(outside, mProfile / "broadcaster_devices");
       },
       "broadcaster_devices.E215001122AA"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    fs::remove_all(mProfile);
    fs::remove_all(outside);
    fs::create_directories(outside / "keepme");
    std::ofstream(outside / "photo") << "photo";
    MakeDevice("tavrin/06415679");
    row.leave();
    mCapture->Clear();

    EXPECT_EQ(NS_OK, FinishFolderRemoval());
    EXPECT_EQ(1u, SetAsideLines());
    const fs::path aside = mProfile / ".set-aside-1";
    EXPECT_TRUE(fs::exists(fs::symlink_status(aside)));
    if (*row.staged) {
      EXPECT_TRUE(fs::exists(aside / row.staged / ".config"));
    }
    EXPECT_FALSE(Hidden());
    // Later removals, and starts, go on; the leftover is logged no more.
    EXPECT_EQ(NS_OK, RemoveFoldersTogether({"/usr/tarsilo/profile/ux2100/tavrin/06415679"_ns}));
    EXPECT_FALSE(fs::exists(mProfile / "tavrin/06415679"));
    EXPECT_EQ(NS_OK, FinishFolderRemoval());
    EXPECT_EQ(1u, SetAsideLines());
    EXPECT_FALSE(Hidden());
    std::set<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(outside))
      left.insert(entry.path().lexically_relative(outside).string());
    EXPECT_EQ((std::set<std::string>{"keepme", "photo"}), left);
  }
}

// A removal killed at its deciding rename, the start's move-back failing,
// then the device paired again: the leftover goes out of the way and the
// removals after it succeed.
TEST_F(FolderRemovalTest, AFailedMoveBackAtStartBlocksNoLaterRemoval) {
  MakeDevice(".removing-1/tavrin.06415678");
  MakeDevice("tavrin/06415679");
  {
    FolderStepFault fault("rename", 1);
    EXPECT_EQ(NS_OK, FinishFolderRemoval());
    EXPECT_TRUE(fault.Failed());
  }
  EXPECT_FALSE(fs::exists(mProfile / "tavrin/06415678"));
  MakeDevice("tavrin/06415678");
  EXPECT_EQ(NS_OK, RemoveFoldersTogether({"/usr/tarsilo/profile/ux2100/tavrin/06415678"_ns}));
  EXPECT_EQ(NS_OK, RemoveFoldersTogether({"/usr/tarsilo/profile/ux2100/tavrin/06415679"_ns}));
  EXPECT_EQ(NS_OK, FinishFolderRemoval());
  EXPECT_FALSE(fs::exists(mProfile / "tavrin/06415678"));
  EXPECT_FALSE(fs::exists(mProfile / "tavrin/06415679"));
  EXPECT_TRUE(fs::exists(mProfile / ".set-aside-1/tavrin.06415678/.config"));
  EXPECT_FALSE(Hidden());
}

// Each step of a removal failed in turn: up to the deciding rename every
// folder is back and the answer a failure; after it the folders are gone,
// the answer a success, and what is left is deleted at the next start.
TEST_F(FolderRemovalTest, EachFailedStepEndsWithTheFoldersWholeOrGone) {
  const struct {
    const char* step;
    int nth;
    bool gone;
  } rows[] = {{"mkdir", 1, false},  {"rename", 1, false}, {"rename", 2, false},
              {"rename", 3, false}, {"unlink", 1, true},  {"rmdir", 1, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.step) + " " + std::to_string(row.nth));
    fs::remove_all(mProfile);
    MakeDevice("tavrin/06415678");
    MakeDevice("broadcaster_devices/E215001122AA");
    nsresult answer = NS_ERROR_UNEXPECTED;
    {
      FolderStepFault fault(row.step, row.nth);
      answer = RemoveFoldersTogether({"/usr/tarsilo/profile/ux2100/tavrin/06415678"_ns,
                                      "/usr/tarsilo/profile/ux2100/broadcaster_devices/"
                                      "E215001122AA"_ns});
      EXPECT_TRUE(fault.Failed());
    }
    EXPECT_EQ(row.gone, NS_SUCCEEDED(answer));
    EXPECT_EQ(!row.gone, fs::exists(mProfile / "tavrin/06415678/.config"));
    EXPECT_EQ(!row.gone, fs::exists(mProfile / "broadcaster_devices/E215001122AA/.config"));
    EXPECT_EQ(NS_OK, FinishFolderRemoval());
    EXPECT_EQ(!row.gone, fs::exists(mProfile / "tavrin/06415678/.config"));
    EXPECT_FALSE(Hidden());
  }
}

// The hub's folders are never left through a link: a removed folder, a
// device folder or a link inside them that leads outside is removed
// itself, and nothing outside is moved, emptied or written.
TEST_F(FolderRemovalTest, NoLinkLeadsARemovalOutOfTheProfile) {
  const fs::path outside = fs::path(DeviceRoot()) / "outside";
  fs::create_directories(outside / "keepme");
  std::ofstream(outside / "photo") << "photo";
  std::ofstream(outside / "keepme/file") << "file";
  fs::create_directory_symlink(outside, mProfile / ".removed-1");
  MakeDevice(".removed-2/tavrin.06415678");
  fs::create_directory_symlink(outside, mProfile / ".removed-2/tavrin.06415678/folder");
  fs::create_directories(mProfile / "tavrin");
  fs::create_directory_symlink(outside, mProfile / "tavrin/06415679");
  EXPECT_EQ(NS_OK, FinishFolderRemoval());
  EXPECT_EQ(NS_OK, RemoveFoldersTogether({"/usr/tarsilo/profile/ux2100/tavrin/06415679"_ns}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(mProfile / "tavrin/06415679")));
  EXPECT_FALSE(Hidden());
  EXPECT_EQ("file", [&] {
    std::ifstream in(outside / "keepme/file");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  EXPECT_TRUE(fs::exists(outside / "photo"));
}

// Everything under `aRoot` with the content of its files, without following
// links.
std::map<std::string, std::string> Contents(const fs::path& aRoot) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(aRoot)) {
    std::string& what = contents[entry.path().string()];
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path());
      what.assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  return contents;
}

// Nor does a mount inside the hub's folders: an outside folder bound (the
// same file system, another mount) into a removed folder, a staging folder
// and a device folder, or over a device folder itself, is neither entered
// nor moved; what holds it stays, and the next removal is not blocked.
TEST_F(FolderRemovalTest, NoMountInsideIsEnteredOrMoved) {
  const fs::path outside = fs::path(DeviceRoot()) / "outside";
  fs::create_directories(outside / "keepme");
  std::ofstream(outside / "photo") << "photo";
  std::ofstream(outside / "keepme/file") << "file";
  const std::map<std::string, std::string> before = Contents(outside);
  const fs::path mountPoints[] = {mProfile / ".removed-1/tavrin.06415678/mnt",
                                  mProfile / ".removing/tavrin.06415679/mnt",
                                  mProfile / "tavrin/06415680/mnt", mProfile / "tavrin/06415681"};
  for (const fs::path& mountPoint : mountPoints) {
    MakeDevice(mountPoint.parent_path().lexically_relative(mProfile).string());
    fs::create_directories(mountPoint);
  }
  MakeDevice("tavrin/06415682");
  const vemto::test::ChildResult result = vemto::test::RunInChild(
      [&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
          return false;
        for (const fs::path& mountPoint : mountPoints)
          if (::mount(outside.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        return true;
      },
      [&]() -> std::string {
        if (FinishFolderRemoval() != NS_OK) return "the start failed";
        if (!fs::exists(mProfile / "tavrin/06415679/mnt/photo")) return "06415679 not back";
        // A removal's folders go whole into its staging folder: a mount
        // point cannot, and the removal does not begin.
        if (NS_SUCCEEDED(RemoveFoldersTogether({"/usr/tarsilo/profile/ux2100/tavrin/06415681"_ns})))
          return "a device folder that is a mount point was removed";
        if (RemoveFoldersTogether({"/usr/tarsilo/profile/ux2100/tavrin/06415680"_ns}) != NS_OK)
          return "a device holding a mount was not removed";
        if (fs::exists(mProfile / "tavrin/06415680")) return "06415680 still listed";
        if (RemoveFoldersTogether({"/usr/tarsilo/profile/ux2100/tavrin/06415682"_ns}) != NS_OK)
          return "a later removal was blocked";
        if (fs::exists(mProfile / "tavrin/06415682")) return "06415682 still there";
        if (Contents(outside) != before) return "the outside folder changed";
        // A removed folder that holds a mount can never be deleted: it is
        // set aside, logged once, and no later start or removal walks it.
        const auto setAside = [&] {
          size_t lines = 0;
          for (const auto& message : mCapture->Messages())
            lines += message.text.starts_with("Set .removed-");
          return lines;
        };
        if (FinishFolderRemoval() != NS_OK) return "the next start failed";
        if (Hidden()) return "a removed folder holding a mount was kept for the next start";
        if (setAside() != 2) return std::to_string(setAside()) + " removed folders set aside";
        if (!fs::exists(mProfile / ".set-aside-1/tavrin.06415678/mnt/photo") ||
            !fs::exists(mProfile / ".set-aside-2/tavrin.06415680/mnt/photo"))
          return "the set-aside folders do not hold what was left";
        mCapture->Clear();
        if (FinishFolderRemoval() != NS_OK || !mCapture->Messages().empty())
          return "a later start logged the leftovers again";
        return "";
      });
  if (result.outcome == vemto::test::ChildOutcome::Unavailable)
    GTEST_SKIP() << "no private mount namespace";
  EXPECT_EQ(vemto::test::ChildOutcome::Passed, result.outcome) << result.fault;
  EXPECT_EQ(before, Contents(outside));
}

}  // namespace
