// A folder read that fails in the middle of a walk of the device folders, as
// on a damaged disk: the walk ends there, as at the folder's end, and the
// process goes on. The reads fail for real: a system-call filter of the
// walking thread answers every later read of a folder with EIO.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "support/HubFixture.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::HubFixture;

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kArch = 0;
#endif

// From now until the calling thread ends, every folder read it makes fails
// with EIO; other threads read as before. False where no such filter can
// be set.
bool FailFolderReadsOfThisThread() {
  if (!kArch) return false;
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getdents64, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

class FolderReadErrorTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub(2);
  }
  // Enough entries of long names that one read of the folder cannot bring
  // them all.
  static void Fill(const std::string& aFolder, const std::string& aExtension) {
    fs::create_directories(aFolder);
    for (int i = 0; i < kEntries; ++i)
      std::ofstream(aFolder + "/" + std::string(200, 'f') + std::to_string(i) + aExtension);
  }
  static int Count(const std::string& aFolder, const std::string& aEnding) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(aFolder))
      count += entry.path().filename().string().ends_with(aEnding);
    return count;
  }
  // Runs `aCall` on a thread of its own whose folder reads fail from the
  // first message starting with `aEntryLine` after one starting with
  // `aAfter`: the walk has read its first entries by then.
  nsresult RunWithReadsFailing(const std::string& aAfter, const std::string& aEntryLine,
                               const std::function<nsresult()>& aCall) {
    bool after = false;
    bool failing = false;
    mCapture->OnMessage([&](const vemto::testing::CapturedMessage& aMessage) {
      if (aMessage.text.starts_with(aAfter)) after = true;
      if (after && !failing && aMessage.text.starts_with(aEntryLine))
        failing = FailFolderReadsOfThisThread();
    });
    nsresult rv = NS_ERROR_UNEXPECTED;
    std::thread walker([&] { rv = aCall(); });
    walker.join();
    mCapture->OnMessage(nullptr);
    if (!failing) ADD_FAILURE() << "no folder read was made to fail";
    return rv;
  }

  static constexpr int kEntries = 600;
};

TEST_F(FolderReadErrorTest, AWalkEndsAtAFailedReadAndTheProcessGoesOn) {
  bool filtered = false;
  std::thread([&] { filtered = FailFolderReadsOfThisThread(); }).join();
  if (!filtered) GTEST_SKIP() << "no system-call filter here";

  // The status files: the pairing folder's walk is cut short, the status
  // file is made all the same.
  const std::string device = DeviceRoot() + "/tmp/tavrin/file_transfer/07B45BA0/";
  ASSERT_EQ(NS_OK, mHub->CreatePairingVolatileFileTransferFS("07B45BA0"_ns));
  ASSERT_EQ(NS_OK, mHub->CreateNormalVolatileFileTransferFS("07B45BA0"_ns));
  Fill(device + "pairing", "");
  EXPECT_EQ(NS_OK, RunWithReadsFailing("Init pairing dir", "Leaf :", [&] {
              return mHub->UpdateVolatileStatus("07B45BA0"_ns, 1);
            }));
  int leaves = 0;
  for (const auto& message : mCapture->Messages())
    leaves += message.text.starts_with("Leaf :" + std::string(200, 'f'));
  EXPECT_GT(leaves, 0);
  EXPECT_LT(leaves, kEntries);
  EXPECT_TRUE(fs::exists(device + "normal/.paired"));
  EXPECT_TRUE(fs::exists(device + "pairing/.paired"));

  // The pictures moved, and others linked: each walk is cut short, what it
  // handled stays handled.
  const std::string shots = DeviceRoot() + "/shots/", held = DeviceRoot() + "/held/";
  const std::string normal = device + "normal/";
  Fill(shots, ".ppk");
  EXPECT_EQ(NS_OK, RunWithReadsFailing("Source directory", "Found file", [&] {
              return mHub->MoveEveryFileWithExtension(nsCString(shots.c_str()),
                                                      nsCString(shots.c_str()), "ppk"_ns,
                                                      "ppk.transaction"_ns, true);
            }));
  const int moved = Count(shots, ".ppk.transaction");
  EXPECT_GT(moved, 0);
  EXPECT_LT(moved, kEntries);
  Fill(held, ".ppk.transaction");
  EXPECT_EQ(NS_OK, RunWithReadsFailing("Source directory", "Found file", [&] {
              return mHub->LinkEveryFileWithExtension(nsCString(held.c_str()),
                                                      nsCString(normal.c_str()),
                                                      "ppk.transaction"_ns, "ppk"_ns);
            }));
  const int linked = Count(normal, ".ppk");
  EXPECT_GT(linked, 0);
  EXPECT_LT(linked, kEntries);
}

}  // namespace
