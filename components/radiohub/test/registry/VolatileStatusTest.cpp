// The pairing state as status files in a device's transfer directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/HubFixture.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::HubFixture;

class VolatileStatusTest : public HubFixture {};

// The transfer directories must exist before any status is set, since a status change only swaps
// marker files inside them.
TEST_F(VolatileStatusTest, OneStatusFilePerDirectoryFollowsTheState) {
  nsRadioHub* hub = MakeHub(2);
  ASSERT_EQ(NS_OK, hub->CreatePairingVolatileFileTransferFS("07B45BA0"_ns));
  ASSERT_EQ(NS_OK, hub->CreateNormalVolatileFileTransferFS("07B45BA0"_ns));
  const std::string device = DeviceRoot() + "/tmp/tavrin/file_transfer/07B45BA0/";
  std::ofstream(device + "normal/pic.ppk") << "x";
  auto names = [&](const char* aDir) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(device + aDir))
      found.insert(entry.path().filename());
    return found;
  };
  // The repeated 2 checks that setting the same state again still leaves one file; 0 after 1
  // checks removal, and the last 1 that a status can return after none.
  const struct {
    int32_t state;
    const char* status;  // nullptr: none
  } steps[] = {{2, ".pairing"}, {2, ".pairing"}, {1, ".paired"}, {0, nullptr}, {1, ".paired"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.state);
    // The directories were made for "07B45BA0", so the lower-case form has to reach the same ones.
    ASSERT_EQ(NS_OK, hub->UpdateVolatileStatus("07b45ba0"_ns, step.state));
    std::set<std::string> pairing = {"appli.cfg"}, normal = {"appli.cfg", "pic.ppk"};
    if (step.status) {
      pairing.insert(step.status);
      normal.insert(step.status);
    }
    // Whole sets are compared, so a status file left over from the step before fails here, as does
    // a lost appli.cfg or pic.ppk.
    EXPECT_EQ(pairing, names("pairing"));
    EXPECT_EQ(normal, names("normal"));
  }
  EXPECT_EQ(NS_ERROR_INVALID_ARG, hub->UpdateVolatileStatus("../x"_ns, 1));
  // No transfer directories: the listing fails and nothing is made.
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, hub->UpdateVolatileStatus("00000001"_ns, 1));
  EXPECT_FALSE(fs::exists(DeviceRoot() + "/tmp/tavrin/file_transfer/00000001"));
}

}  // namespace
