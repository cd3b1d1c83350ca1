// A description is outside input: what the reader takes from it is
// bounded, and what it drops is logged.
#include <gtest/gtest.h>

#include <string>

#include "Log4Sequence.h"
#include "config/PackageConfig.h"
#include "nsComponentManagerUtils.h"
#include "nsIDOMParser.h"
#include "nsIIOService.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/LogCapture.h"
#include "vemto/TemporaryProfile.h"

namespace {

using vemto::widgetpkg::kMaxConfigText;
using vemto::widgetpkg::kMaxPreferences;

std::string U8(const nsAString& text) { return NS_ConvertUTF16toUTF8(text).get(); }

// Feeds configuration text straight to ReadWidgetConfig, without a package or a page. Read parses
// the XML and returns the filled nsWgtAPI, and Warnings counts what the reader logged under "wgt"
// on the way, so a test can check both what was kept and what was reported as dropped.
class PackageConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("widgetpkg-config"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mCapture = std::make_unique<vemto::testing::LogCapture>();
    mLogger = vemto::logservice::GetLogger("wgt");
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: logger and capture go while the core services
    // still run, and the profile is removed after they have stopped.
    mLogger = nullptr;
    mCapture.reset();
    vemto::core::Shutdown();
    mProfile.Remove();
  }

  // Reads a widget configuration with these children into a new object.
  RefPtr<nsWgtAPI> Read(const std::string& children) {
    // The children inherit the widgets namespace from the root element. They are inserted as raw
    // XML, so a caller has to escape special characters itself.
    const std::string text =
        "<widget xmlns=\"http://www.w3.org/ns/widgets\">" + children + "</widget>";
    nsCOMPtr<nsIDOMParser> parser = do_CreateInstance(NS_DOMPARSER_CONTRACTID);
    nsCOMPtr<nsIDOMDocument> document;
    EXPECT_EQ(NS_OK, parser->ParseFromString(NS_ConvertUTF8toUTF16(text.c_str()).get(),
                                             "application/xml", getter_AddRefs(document)));
    nsCOMPtr<nsINetUtil> netUtil = do_GetService(NS_IOSERVICE_CONTRACTID);
    RefPtr<nsWgtAPI> api = new nsWgtAPI();
    vemto::widgetpkg::WidgetStart start;
    // The user's locale is fixed to "en", which decides between localised texts. The start page
    // details are read into a local that no test here looks at.
    EXPECT_EQ(NS_OK,
              vemto::widgetpkg::ReadWidgetConfig(document, "en"_ns, netUtil, mLogger, api, start));
    return api;
  }

  size_t Warnings(const std::string& text) const { return mCapture->Count("wgt", text); }

  vemto::test::TemporaryProfile mProfile;
  std::unique_ptr<vemto::testing::LogCapture> mCapture;
  nsCOMPtr<nsILog4Logger> mLogger;
};

TEST_F(PackageConfigTest, KeepsTheFirstPreferencesUpToTheBound) {
  std::string children;
  // The loop includes its upper limit and so makes 1025 preferences, p0 to p1024, one more than
  // the bound.
  for (size_t i = 0; i <= kMaxPreferences; ++i)
    children +=
        "<preference name=\"p" + std::to_string(i) + "\" value=\"" + std::to_string(i) + "\"/>";
  RefPtr<nsWgtAPI> api = Read(children);
  EXPECT_EQ(kMaxPreferences, api->PreferenceCount());
  // p1023 is the 1024th preference and the last one kept; p1024 is the one dropped.
  EXPECT_TRUE(api->HasPreference(u"p1023"_ns));
  EXPECT_FALSE(api->HasPreference(u"p1024"_ns));
  EXPECT_EQ(1u, Warnings("widget configuration: 1 preferences beyond the first 1024 dropped"));
}

// The limit is inclusive and counts UTF-8 bytes: 65536 bytes are kept and 65537 are dropped.
// Names, values and localised texts are checked separately, each with a warning of its own.
TEST_F(PackageConfigTest, DropsTextsLongerThanTheBound) {
  const std::string atBound(kMaxConfigText, 'a');
  const std::string beyond(kMaxConfigText + 1, 'b');
  // Two bytes each in UTF-8: half the bound in characters, one beyond it.
  std::string wide;
  // This gives 32769 characters, or 65538 bytes. A check that counted characters instead of bytes
  // would let the text through.
  for (size_t i = 0; i <= kMaxConfigText / 2; ++i) wide += "\xC3\xA9";
  // The oversized name is marked "en", the locale Read passes, so it would be preferred to the
  // unmarked one if it were taken. That makes "Short" proof that it was dropped.
  RefPtr<nsWgtAPI> api =
      Read("<preference name=\"" + atBound + "\" value=\"kept\"/>" + "<preference name=\"" +
           beyond + "\" value=\"dropped\"/>" + "<preference name=\"long value\" value=\"" + beyond +
           "\"/>" + "<name>Short</name><name xml:lang=\"en\">" + wide + "</name>");
  // Three preferences go in; the one whose name is exactly at the bound stays, while the long name
  // and the long value each cost the whole preference.
  EXPECT_EQ(1u, api->PreferenceCount());
  EXPECT_TRUE(api->HasPreference(NS_ConvertUTF8toUTF16(atBound.c_str())));
  EXPECT_EQ("Short", U8(api->name));  // the oversized one was not taken
  EXPECT_EQ(1u, Warnings("widget configuration: preference name longer than 65536 bytes dropped"));
  EXPECT_EQ(1u, Warnings("widget configuration: preference value longer than 65536 bytes dropped"));
  EXPECT_EQ(1u, Warnings("widget configuration: localised text longer than 65536 bytes dropped"));
}

}  // namespace
