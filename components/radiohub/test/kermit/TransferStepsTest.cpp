#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kermit/FileTransfer.h"
#include "kermit/TransferSteps.h"

using namespace vemto::radiohub;

namespace {

TEST(TransferSteps, InitLineMasksThePin) {
  EXPECT_EQ(FileTransferInitLine("/tmp/tavrin/file_transfer/P1/normal/", "pincode", 482913, 0),
            "[FT_init, path /tmp/tavrin/file_transfer/P1/normal/ authentication mode pincode pin "
            "is ******** return code = '0']");
}

// A restore that fails still closes the session, so the next device's
// transfer opens. The sessions are opened on a folder of the test's own:
// opening one sweeps its root of partial copies.
TEST(TransferSteps, SessionClosesWhateverTheRestoreGave) {
  struct OwnFolder {
    OwnFolder() {
      char folder[] = "/tmp/kermit-steps-XXXXXX";
      if (mkdtemp(folder)) path = folder;
    }
    ~OwnFolder() {
      if (!path.empty()) std::filesystem::remove_all(path);
    }
    std::string path;
  } own;
  ASSERT_FALSE(own.path.empty());
  const std::string root = own.path + "/";
  int line = -1;
  for (bool restores : {false, true}) {
    ASSERT_EQ(FT_init(0, root.c_str(), &line), 0);
    const TransferClosing closing = CloseFileTransfer([restores] { return restores; });
    EXPECT_EQ(closing.picturesRestored, restores);
    EXPECT_EQ(closing.deinitResult, 0);
  }
  EXPECT_EQ(FT_init(0, root.c_str(), &line), 0);
  EXPECT_EQ(FT_deinit(), 0);
}

}  // namespace
