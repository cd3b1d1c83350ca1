// The etags of the managed files picked out of a device's directory listing.
#include <gtest/gtest.h>

#include "support/HubAccess.h"
#include "support/HubFixture.h"

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;

class FileEtagsTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub(2);
    HubAccess::PictureFileName(mHub) = "picture.ppk";
  }
};

TEST_F(FileEtagsTest, ManagedFilesAreFoundByNameInAnyCase) {
  const struct {
    const char* listing;
    nsresult result;
    const char* config;
    const char* picture;
    const char* firmware;
    const char* logged;  // an error or warning the case shows, or nullptr
  } cases[] = {
      {R"([{"filename":"APPLI.CFG","etag":"0a1b2c3d"},{"filename":"pf.rpk","etag":"11111111"}])",
       NS_OK, "0a1b2c3d", "", "11111111", nullptr},
      {R"([{"filename":"other","etag":"1"},{"filename":"Picture.PPK","etag":"22222222"}])", NS_OK,
       "", "22222222", "", nullptr},
      // Two entries of one name: the later one wins.
      {R"([{"filename":"pf.rpk","etag":"1"},{"filename":"pf.rpk","etag":"2"}])", NS_OK, "", "", "2",
       nullptr},
      // Names are compared whole.
      {R"([{"filename":"appli.cfg.bak","etag":"1"},{"filename":"xpf.rpk","etag":"2"}])", NS_OK, "",
       "", "", nullptr},
      {"[]", NS_ERROR_FAILURE, "", "", "", "Nothing in tab"},
      {"", NS_ERROR_FAILURE, "", "", "", "No string to parse"},
      {"no braces at all", NS_OK, "", "", "", nullptr},
      // The last entry lacks its etag: what earlier entries set stays.
      {R"([{"filename":"appli.cfg","etag":"0a1b2c3d"},{"filename":"pf.rpk"}])", NS_ERROR_FAILURE,
       "0a1b2c3d", "", "", nullptr},
      {R"([{"filename":"pf.rpk" "etag":"1"}])", NS_ERROR_FAILURE, "", "", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    mCapture->Clear();
    nsAutoCString config, picture, firmware;
    const nsresult rv =
        mHub->GetFileEtagsFromString(nsCString(c.listing), config, picture, firmware);
    if (c.result == NS_OK) {
      EXPECT_EQ(NS_OK, rv);
    } else {
      EXPECT_TRUE(NS_FAILED(rv));
    }
    EXPECT_STREQ(c.config, config.get());
    EXPECT_STREQ(c.picture, picture.get());
    EXPECT_STREQ(c.firmware, firmware.get());
    if (c.logged) {
      EXPECT_EQ(1u, Logged(c.logged));
    }
  }
}

}  // namespace
