// Whether a device shows the local copy of its picture, asked in the player
// process on real files in the screenshot tree: the file's CRC against the
// etag the web-server process reported.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kermit/FileTransfer.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;

constexpr char kPictureNamePref[] = "vemto.radio-hub.device.tavrin.*.pictureframe.picture.filename";

class FileInfoTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(prefs);
    prefs->GetBranch(nullptr, getter_AddRefs(mPrefs));
    ASSERT_TRUE(mPrefs);
    MakeHub(0);
    HubAccess::TmpDirPath(mHub) = (DeviceRoot() + "/tmpd").c_str();
  }
  void TearDown() override {
    mPrefs = nullptr;
    HubFixture::TearDown();
  }
  std::string Screenshot(const std::string& aRelative) const {
    return DeviceRoot() + "/tmpd/screenshot/" + aRelative;
  }
  // Writes the file and answers its etag, the CRC in hexadecimal.
  std::string Write(const std::string& aRelative, const std::string& aContent) {
    fs::create_directories(fs::path(Screenshot(aRelative)).parent_path());
    std::ofstream(Screenshot(aRelative), std::ios::binary) << aContent;
    if (aContent.empty()) return "";
    FILE* file = fopen(Screenshot(aRelative).c_str(), "rb");
    uint32_t crc = 0;
    EXPECT_EQ(0, vemto::radiohub::FT_getFileCrc(file, 0, 0, &crc));
    fclose(file);
    char etag[9];
    snprintf(etag, sizeof etag, "%x", crc);
    return etag;
  }
  void Report(uint32_t aSlot, const std::string& aEtag, const char* aTime) {
    Tavrin& device = *HubAccess::Tavrins(mHub)[aSlot - 1];
    device.mPictureEtag = aEtag.c_str();
    device.mLastPictureTs = aTime;
  }
  // The call's result, its in-sync answer ("?" untouched) and update time.
  std::string Ask(uint32_t aType, const char* aUri, nsresult* aResult) {
    bool inSync = true;
    nsAutoCString time("untouched"_ns);
    *aResult = mHub->GetFileInfo(aType, nsDependentCString(aUri), &inSync, time);
    return std::string(inSync ? "sync|" : "not|") + time.get();
  }

  nsCOMPtr<nsIPrefBranch> mPrefs;
};

TEST_F(FileInfoTest, TheWebServerProcessNeverAnswers) {
  mHub = nullptr;
  MakeHub(2);
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref(kPictureNamePref, "picture.png"));
  nsresult result = NS_OK;
  EXPECT_EQ("sync|untouched", Ask(0, "3/picture.png", &result));
  EXPECT_EQ(NS_ERROR_FAILURE, result);
  EXPECT_EQ(1u, Logged("Webserver Process type"));
}

TEST_F(FileInfoTest, WithoutThePictureNameNothingIsAnswered) {
  nsresult unset = NS_OK;
  EXPECT_EQ("not|untouched", Ask(1, "3/picture.png", &unset));
  EXPECT_TRUE(NS_FAILED(unset));
  EXPECT_EQ(0u, Logged("File type is unknown Event unknown"));
}

TEST_F(FileInfoTest, TheLocalPictureAgainstTheReportedEtag) {
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref(kPictureNamePref, "Picture.PNG"));
  // A content whose CRC has a leading zero digit, and one whose has none.
  std::string shortEtag;
  for (int i = 0; shortEtag.size() != 7; ++i) shortEtag = Write("3/picture.png", std::to_string(i));
  std::string fullEtag;
  for (int i = 0; fullEtag.size() != 8; ++i)
    fullEtag = Write("4/picture.png", "p" + std::to_string(i));
  Write("3/other.png", "other");
  Write("5/picture.png", "");
  fs::create_directories(fs::path(Screenshot("8")));
  ASSERT_EQ(0, mkfifo(Screenshot("8/picture.png").c_str(), 0644));
  std::string upper = fullEtag;
  for (char& c : upper) c = char(toupper(c));

  struct Case {
    const char* uri;
    uint32_t slot;     // whose status is set first (0: none)
    std::string etag;  // reported
    nsresult result;
    std::string answer;  // sync|time
  };
  const Case cases[] = {
      {"3/picture.png", 3, shortEtag, NS_OK, "sync|t3"},
      // The form of the listing: eight digits, zeros first.
      {"3/picture.png", 3, "0" + shortEtag, NS_OK, "sync|t3"},
      {"3/picture.png", 3, "\"0" + shortEtag + "\"", NS_OK, "sync|t3"},
      // The name differs from the preference's in letter case only.
      {"4/picture.png", 4, fullEtag, NS_OK, "sync|t4"},
      {"4/picture.png", 4, upper, NS_OK, "sync|t4"},
      // The local etag within a longer one is another number.
      {"3/picture.png", 3, shortEtag + "0", NS_OK, "not|t3"},
      {"4/picture.png", 4, "x" + fullEtag, NS_OK, "not|t4"},
      {"4/picture.png", 4, "1" + fullEtag, NS_OK, "not|t4"},
      {"4/picture.png", 4, "", NS_OK, "not|t4"},
      // Another file, even one that is there: no etag to compare, no time.
      {"3/other.png", 3, shortEtag, NS_OK, "not|untouched"},
      // No status yet: the time becomes empty.
      {"6/picture.png", 0, "", NS_OK, "not|"},
      {"7/picture.png", 7, "1f", NS_OK, "not|t7"},            // no local picture
      {"8/picture.png", 8, "1f", NS_OK, "not|t8"},            // a FIFO: never opened
      {"5/picture.png", 5, "0", NS_ERROR_FAILURE, "not|t5"},  // empty: no CRC
      {"11/picture.png", 0, "", NS_ERROR_FAILURE, "not|untouched"},
      {"0/picture.png", 0, "", NS_ERROR_FAILURE, "not|untouched"},
      {"picture.png", 0, "", NS_ERROR_FAILURE, "not|untouched"},
      {"3/a/picture.png", 0, "", NS_ERROR_FAILURE, "not|untouched"},
      {"a/3/picture.png", 0, "", NS_ERROR_FAILURE, "not|untouched"},
      // The id's text is the number, in decimal, nothing around it.
      {"0x3/picture.png", 0, "", NS_ERROR_FAILURE, "not|untouched"},
      {"03/picture.png", 0, "", NS_ERROR_FAILURE, "not|untouched"},
      {"3abc/picture.png", 0, "", NS_ERROR_FAILURE, "not|untouched"},
      {"3/..", 0, "", NS_ERROR_FAILURE, "not|untouched"},
      {"3/.", 0, "", NS_ERROR_FAILURE, "not|untouched"},
      {"3/", 0, "", NS_ERROR_FAILURE, "not|untouched"},
  };
  // A hub that opened the FIFO would wait in it for a writer for ever: one
  // comes while the cases run, and tells whether it was needed.
  std::atomic<bool> asked{false}, fifoHeld{false};
  std::thread writer([&] {
    while (!asked) {
      const int fd = open(Screenshot("8/picture.png").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) fifoHeld = true, close(fd);
      std::this_thread::yield();
    }
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + " " + c.etag);
    if (c.slot) Report(c.slot, c.etag, ("t" + std::to_string(c.slot)).c_str());
    nsresult result = NS_OK;
    EXPECT_EQ(c.answer, Ask(0, c.uri, &result));
    EXPECT_EQ(c.result, result);
  }
  asked = true;
  writer.join();
  EXPECT_FALSE(fifoHeld) << "the FIFO was opened";
  // The one base-URI type is the picture's.
  nsresult result = NS_OK;
  EXPECT_EQ("not|untouched", Ask(1, "3/picture.png", &result));
  EXPECT_EQ(NS_ERROR_FAILURE, result);
  EXPECT_EQ(1u, Logged("Error 2 retrieving the CRC of the file, can't get status."));
  EXPECT_EQ(1u, Logged("File type is unknown Event unknown"));
  EXPECT_EQ(1u, Logged("No tavrin of id 11."));
}

}  // namespace
