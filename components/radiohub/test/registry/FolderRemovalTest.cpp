// Device folders removed all or none, and what a kill left of a removal put
// right: the staging folder moved back, the removed one deleted. Each step
// failed and killed in turn is the hub's host test (strace).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "registry/FolderRemoval.h"
#include "support/HubFixture.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::FinishFolderRemoval;
using vemto::radiohub::RemoveFoldersTogether;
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

// A folder made again where a staged one came from is never written over:
// both stay, and no removal is made until someone looks.
TEST_F(FolderRemovalTest, AStagedFolderNeverGoesBackOverANewOne) {
  MakeDevice(".removing/tavrin.06415678");
  MakeDevice("tavrin/06415678");
  MakeDevice("tavrin/06415679");
  EXPECT_EQ(NS_ERROR_FILE_ALREADY_EXISTS, FinishFolderRemoval());
  EXPECT_NE(NS_OK, RemoveFoldersTogether({"/usr/tarsilo/profile/ux2100/tavrin/06415679"_ns}));
  EXPECT_TRUE(fs::exists(mProfile / ".removing/tavrin.06415678/.config"));
  EXPECT_TRUE(fs::exists(mProfile / "tavrin/06415678/.config"));
  EXPECT_TRUE(fs::exists(mProfile / "tavrin/06415679/.config"));
}

}  // namespace
