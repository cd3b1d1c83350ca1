// Members of a zip package in a file storage, on archives that python3's
// zipfile writes, with and without directory members.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "IoTestSupport.h"
#include "io/file/nsWebserverFileIOArchiveEntry.h"
#include "io/manager/PackagePath.h"

namespace {

namespace fs = std::filesystem;

struct Member {
  std::string name;  // a directory's ends with "/"
  std::string data;
};

class PackageEntryTest : public IoTest {
 protected:
  // Writes the package www/pkg.wgt (deflated, made beside it and renamed
  // over it, as the storage replaces a file) and answers its file entry.
  RefPtr<nsWebserverFileIOEntry> MakePackage(const std::vector<Member>& members) {
    fs::create_directories(PathOf("www"));
    fs::create_directories(PathOf("members"));
    std::string command =
        "python3 -c 'import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
        "    for name, source in zip(sys.argv[2::2], sys.argv[3::2]):\n"
        "        z.writestr(name, open(source, \"rb\").read() if source else b\"\")' " +
        PathOf("www/.pkg.wgt.new");
    int index = 0;
    for (const Member& member : members) {
      std::string source;
      if (member.name.back() != '/') {
        source = PathOf("members/" + std::to_string(index++));
        WriteWholeFile(source, member.data);
      }
      command += " '" + member.name + "' '" + source + "'";
    }
    EXPECT_EQ(0, std::system(command.c_str()));
    fs::rename(PathOf("www/.pkg.wgt.new"), PathOf("www/pkg.wgt"));
    return EntryOf("www/pkg.wgt");
  }

  RefPtr<nsWebserverFileIOArchiveEntry> MemberOf(nsWebserverFileIOEntry* package,
                                                 const std::string& name, uint64_t size) {
    nsString path = u"/www/pkg.wgt/"_ns;
    path.AppendASCII(name.c_str());
    nsCOMPtr<nsIZipReader> archive;
    EXPECT_EQ(NS_OK, vemto::webserver::OpenPackage(package, archive));
    return new nsWebserverFileIOArchiveEntry(path, name.back() == '/', size, package, archive);
  }
};

std::string InputOf(nsIWebserverIOEntry* entry) {
  nsCOMPtr<nsIInputStream> input;
  EXPECT_EQ(NS_OK, entry->GetInput(getter_AddRefs(input)));
  return input ? ReadAll(input) : std::string();
}

TEST_F(PackageEntryTest, AMemberReadsItsUncompressedBytes) {
  const std::string css = "body { color: red }\n";
  for (bool withDirectories : {true, false}) {
    SCOPED_TRACE(withDirectories ? "with directory members" : "without directory members");
    std::vector<Member> members;
    if (withDirectories) members.push_back({"css/", ""});
    members.push_back({"css/site.css", css});
    members.push_back({"index.html", "<p>hi</p>"});
    RefPtr<nsWebserverFileIOEntry> package = MakePackage(members);
    EXPECT_EQ(css, InputOf(MemberOf(package, "css/site.css", css.size())));
    EXPECT_EQ("<p>hi</p>", InputOf(MemberOf(package, "index.html", 9)));
  }
}

TEST_F(PackageEntryTest, AMemberReadsTheVersionItWasFoundIn) {
  RefPtr<nsWebserverFileIOEntry> package = MakePackage({{"a.txt", "four"}, {"b.txt", "bee"}});
  RefPtr<nsWebserverFileIOArchiveEntry> a = MemberOf(package, "a.txt", 4);
  RefPtr<nsWebserverFileIOArchiveEntry> b = MemberOf(package, "b.txt", 3);

  // Replaced, and a member gone: the entries found before still read the
  // archive they were found in, whole; new ones read the new one.
  RefPtr<nsWebserverFileIOEntry> replaced = MakePackage({{"a.txt", "longer now"}});
  EXPECT_EQ("four", InputOf(a));
  EXPECT_EQ("bee", InputOf(b));
  WriteWholeFile(PathOf("copy"), "");
  EXPECT_EQ(NS_OK, b->Copy(AsEntry(EntryOf("copy"))));
  EXPECT_EQ("bee", ReadWholeFile(PathOf("copy")));
  EXPECT_EQ("longer now", InputOf(MemberOf(replaced, "a.txt", 10)));
}

// Members answer the package file's times; a member's entity tag is its
// own, of its bytes in this version of the package: two members never share
// one, nor one member of two versions of a package of the same size.
TEST_F(PackageEntryTest, MembersAnswerThePackageFilesTimesAndTagsOfTheirOwn) {
  RefPtr<nsWebserverFileIOEntry> package =
      MakePackage({{"a.txt", "a"}, {"b.txt", "b"}, {"d/", ""}});
  int64_t packageTime = 0;
  nsCString packageTag;
  ASSERT_EQ(NS_OK, package->GetLastModifiedTime(&packageTime));
  ASSERT_EQ(NS_OK, package->GetETag(packageTag));
  std::vector<nsCString> tags;
  for (const auto& member :
       {MemberOf(package, "a.txt", 1), MemberOf(package, "b.txt", 1), MemberOf(package, "d/", 0)}) {
    int64_t time = 0;
    nsCString tag;
    EXPECT_EQ(NS_OK, member->GetLastModifiedTime(&time));
    EXPECT_EQ(packageTime, time);
    EXPECT_EQ(NS_OK, member->GetETag(tag));
    tags.push_back(tag);
  }
  EXPECT_FALSE(tags[0].Equals(tags[1]));
  EXPECT_FALSE(tags[0].Equals(packageTag));
  // A folder member has no bytes of its own: the package's tag stands
  // (offered strong once the tick of the package's change has passed).
  const auto strong = [](nsCString aTag) {
    if (StringBeginsWith(aTag, "W/"_ns)) aTag.Cut(0, 2);
    return aTag;
  };
  EXPECT_TRUE(strong(tags[2]).Equals(strong(packageTag)));

  RefPtr<nsWebserverFileIOEntry> replaced =
      MakePackage({{"a.txt", "A"}, {"b.txt", "b"}, {"d/", ""}});
  nsCString replacedTag;
  EXPECT_EQ(NS_OK, MemberOf(replaced, "a.txt", 1)->GetETag(replacedTag));
  EXPECT_FALSE(replacedTag.Equals(tags[0]));
}

// A listing shows only members a request path can name.
TEST(PackagePathTest, OnlyMembersARequestCanNameAreListed) {
  const struct {
    const char16_t* name;
    bool reachable;
  } rows[] = {
      {u"a.txt", true}, {u"d/", true}, {u"a b%.txt", true}, {u"a\\b.txt", false},
      {u"a\\", false},  {u".", false}, {u"../", false},     {u"..", false},
      {u"/", false},    {u"", false},  {u"...", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.reachable, vemto::webserver::IsReachableMemberName(nsDependentString(row.name)))
        << NS_ConvertUTF16toUTF8(row.name).get();
  }
  EXPECT_FALSE(vemto::webserver::IsReachableMemberName(nsDependentSubstring(u"a\0b", 3)));
}

TEST_F(PackageEntryTest, MembersAreNeverChanged) {
  RefPtr<nsWebserverFileIOEntry> package = MakePackage({{"a.txt", "a"}, {"d/", ""}});
  RefPtr<nsWebserverFileIOArchiveEntry> member = MemberOf(package, "a.txt", 1);
  RefPtr<nsWebserverFileIOEntry> other = EntryOf("other");
  uint64_t written = 0;
  nsCOMPtr<nsIWebserverIOEntry> variant;
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, member->Put(StreamOf("x").get(), 0, 1, &written));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, member->Delete());
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, member->Move(AsEntry(other)));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, member->Mkcol());
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, member->CreateFile());
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, member->SetLastModifiedTime(0));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, member->GetVariant(u".gz"_ns, getter_AddRefs(variant)));
  bool can = true;
  EXPECT_EQ(NS_OK, member->GetCanWrite(&can));
  EXPECT_FALSE(can);
  EXPECT_EQ(NS_OK, member->GetCanDelete(&can));
  EXPECT_FALSE(can);

  RefPtr<nsWebserverFileIOArchiveEntry> directory = MemberOf(package, "d/", 0);
  nsCOMPtr<nsIInputStream> input;
  EXPECT_EQ(NS_ERROR_FAILURE, directory->GetInput(getter_AddRefs(input)));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, directory->Copy(AsEntry(other)));
}

TEST_F(PackageEntryTest, CopyOntoAFileEntryWritesTheExactBytes) {
  const std::string bytes = Bytes(200000);
  RefPtr<nsWebserverFileIOEntry> package = MakePackage({{"big.bin", bytes}});
  WriteWholeFile(PathOf("staged"), "");
  ASSERT_EQ(NS_OK, MemberOf(package, "big.bin", bytes.size())->Copy(AsEntry(EntryOf("staged"))));
  EXPECT_EQ(bytes, ReadWholeFile(PathOf("staged")));
}

}  // namespace
