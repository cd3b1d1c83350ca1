/*
 * Looks up MIME types by extension, file and URI, and extensions by type, through the service as
 * components get it. The fixture writes a device table under the device root before a test asks
 * for the service, so the answers can come from that table or from the built-in one.
 */
#include <string>

#include "HostServicesFixture.h"
#include "nsIMIMEService.h"
#include "nsIURI.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsURIUtils.h"
#include "vemto/FailureCodes.h"

namespace {

class MimeServiceTest : public HostServicesTest {
 protected:
  void SetUp() override {
    // The base goes first: it sets mDeviceRoot and makes the etc directory the table is written
    // into.
    HostServicesTest::SetUp();
    // The device's own table: entries of its own, and one the built-in
    // table overrides.
    WriteFile(mDeviceRoot + "/etc/mime.types",
              "# comment line\n"
              "application/x-vemto-test\tvtst vtst2\n"
              "text/plain\t\thtml   # the system's html is not ours\n"
              "text/javascript js\n");
  }
};

// Returns the type and leaves the result code in rv, so that a case expecting no entry can check
// the code.
std::string TypeOf(nsIMIMEService* service, const char* extension, nsresult* rv) {
  nsAutoCString type;
  *rv = service->GetTypeFromExtension(nsDependentCString(extension), type);
  return type.get();
}

TEST_F(MimeServiceTest, ExtensionsInBothServices) {
  // The device table gives html and js other types, text/plain and text/javascript, so those rows
  // show the built-in table winning, while vtst2 comes from the device table. A leading dot and
  // the case of the letters make no difference.
  const struct {
    const char* extension;
    const char* type;  // null: unknown
  } cases[] = {
      {"html", "text/html"},
      {".HTM", "text/html"},
      {"Css", "text/css"},
      {"js", "application/javascript"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"JPG", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"wgt", "application/widget"},
      {".widget", "application/widget"},
      {"maf", "application/x-maff"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"mp3", "audio/mpeg"},
      {"woff2", "font/woff2"},
      {"ico", "image/x-icon"},
      {"vtst2", "application/x-vemto-test"},
      {"nosuchext", nullptr},
      {"", nullptr},
      {"dir/name", nullptr},
  };
  // Both contract IDs must give the same answers to the same table.
  for (const char* contract : {"@mozilla.org/mime;1", "@vemto/mimeservice;1"}) {
    nsCOMPtr<nsIMIMEService> service = do_GetService(contract);
    ASSERT_TRUE(service) << contract;
    for (const auto& c : cases) {
      nsresult rv;
      std::string type = TypeOf(service, c.extension, &rv);
      if (c.type) {
        EXPECT_EQ(NS_OK, rv) << contract << " " << c.extension;
        EXPECT_EQ(c.type, type) << contract << " " << c.extension;
      } else {
        EXPECT_EQ(NS_ERROR_NO_ENTRY, rv) << contract << " " << c.extension;
      }
    }
  }
}

TEST_F(MimeServiceTest, FilesAndPrimaryExtensions) {
  nsCOMPtr<nsIMIMEService> service = do_GetService("@vemto/mimeservice;1");
  ASSERT_TRUE(service);
  nsAutoCString type;
  // Neither file is created, so the name alone has to decide. The dot in dir.v1 must not count,
  // and HTML is matched whatever its case.
  ASSERT_EQ(NS_OK, service->GetTypeFromFile(LocalFile(mTemp + "/dir.v1/Index.HTML"), type));
  EXPECT_STREQ("text/html", type.get());
  EXPECT_EQ(NS_ERROR_NO_ENTRY, service->GetTypeFromFile(LocalFile(mTemp + "/README"), type));

  // By URI: the last segment of the path decides; query and fragment do not.
  const struct {
    const char* spec;
    const char* type;  // null: unknown
  } uris[] = {
      {"http://host/dir.d/page.SVG?x=1.png#frag.js", "image/svg+xml"},
      {"widget://key/index.html", "text/html"},
      {"http://host/dir.png/noext", nullptr},
  };
  for (const auto& c : uris) {
    nsCOMPtr<nsIURI> uri;
    ASSERT_EQ(NS_OK, NS_NewURI(getter_AddRefs(uri), nsDependentCString(c.spec))) << c.spec;
    nsresult rv = service->GetTypeFromURI(uri, type);
    if (c.type) {
      EXPECT_EQ(NS_OK, rv) << c.spec;
      EXPECT_STREQ(c.type, type.get()) << c.spec;
    } else {
      EXPECT_EQ(NS_ERROR_NO_ENTRY, rv) << c.spec;
    }
  }

  // With no extension given, the type's own first choice comes back, jpg. A given one that belongs
  // to the type is kept, without its dot and in lower case: .JPEG gives jpeg.
  nsAutoCString extension;
  ASSERT_EQ(NS_OK, service->GetPrimaryExtension("image/jpeg"_ns, ""_ns, extension));
  EXPECT_STREQ("jpg", extension.get());
  ASSERT_EQ(NS_OK, service->GetPrimaryExtension("image/jpeg"_ns, ".JPEG"_ns, extension));
  EXPECT_STREQ("jpeg", extension.get());
  EXPECT_EQ(NS_ERROR_NO_ENTRY, service->GetPrimaryExtension("x-unknown/type"_ns, ""_ns, extension));
}

}  // namespace
