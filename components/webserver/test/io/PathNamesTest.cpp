// The two checks every request path goes through before any storage is
// asked: reserved names and the package convention, on the edges of their
// matching (case, position, a pattern cut short, characters beyond ASCII).
#include <gtest/gtest.h>

#include "io/file/ReservedNames.h"
#include "io/manager/PackagePath.h"

namespace vemto::webserver {
namespace {

TEST(PathNamesTest, ReservedNamesAreFoundInAnyElement) {
  const struct {
    const char16_t* path;
    bool reserved;
  } cases[] = {
      {u"/a/x.txt.webserverdeleted", true},
      {u"/a.webserverdeleted/x.txt", true},
      {u"/a/x.webserverpartial/", true},
      {u".webserverpartial", true},
      {u"/a/x.webserverdeletedx", false},
      {u"/a/x.WEBSERVERDELETED", false},  // the storage's names are lower-case
      {u"/a/webserverdeleted", false},
      {u"/\u00e9t\u00e9/x.webserverpartial", true},
      {u"", false},
      {u"/", false},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(HoldsReservedName(nsDependentString(row.path)), row.reserved)
        << NS_ConvertUTF16toUTF8(row.path).get();
  }
}

TEST(PathNamesTest, APackagePathSplitsAtItsFirstPattern) {
  const struct {
    const char16_t* path;
    const char* pattern;
    const char16_t* package;  // nullptr: no split
    const char16_t* member;
  } cases[] = {
      {u"/shows/a.wgt/index.html", ".wgt/", u"/shows/a.wgt", u"index.html"},
      {u"/shows/A.WgT/img/b.png", ".wgt/", u"/shows/A.WgT", u"img/b.png"},
      {u"/a.wgt/", ".wgt/", u"/a.wgt", u""},
      {u"/a.wgt/b.wgt/c", ".wgt/", u"/a.wgt", u"b.wgt/c"},
      {u"/\u00e9.maff/\u00fc", ".maff/", u"/\u00e9.maff", u"\u00fc"},
      {u".wgt/x", ".wgt/", nullptr, nullptr},  // only at the very start
      {u"/a.wgt", ".wgt/", nullptr, nullptr},
      {u"/a.wg", ".wgt/", nullptr, nullptr},
      {u"/a.maff/x", ".maf/", nullptr, nullptr},
      {u"/a.wgtx/y", ".wgt/", nullptr, nullptr},
      {u"", ".wgt/", nullptr, nullptr},
  };
  for (const auto& row : cases) {
    PackagePath parts;
    const bool split = SplitPackagePath(nsDependentString(row.path), row.pattern, parts);
    SCOPED_TRACE(NS_ConvertUTF16toUTF8(row.path).get());
    ASSERT_EQ(split, row.package != nullptr);
    if (!split) continue;
    EXPECT_TRUE(parts.package.Equals(row.package)) << NS_ConvertUTF16toUTF8(parts.package).get();
    EXPECT_TRUE(parts.member.Equals(row.member)) << NS_ConvertUTF16toUTF8(parts.member).get();
  }
}

}  // namespace
}  // namespace vemto::webserver
