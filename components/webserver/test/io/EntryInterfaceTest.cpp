// What every entry class answers through the entry interface itself:
// which interfaces it has and at which pointer, the base's shared answers,
// and the entity tag.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "IoTestSupport.h"
#include "io/entry/EntityTag.h"
#include "io/entry/nsWebserverDirectoryEntry.h"
#include "io/entry/nsWebserverNoExistsEntry.h"
#include "io/nsWebserverFileIOProvider.h"
#include "nsIWebserverFileIOEntry.h"

namespace {

using EntryInterfaceTest = IoTest;

// Asks one object of each class for a set of interfaces and compares the exact pointers returned.
// The file entry has two interface bases at different addresses, so a cast to the wrong one would
// hand out a pointer whose calls go to the wrong table of functions.
TEST_F(EntryInterfaceTest, EachClassAnswersItsInterfacesAtTheRightPointer) {
  RefPtr<nsWebserverFileIOEntry> file = EntryOf("a.txt");
  RefPtr<nsWebserverDirectoryEntry> directory =
      new nsWebserverDirectoryEntry(u"/d/"_ns, true, nullptr);
  RefPtr<nsWebserverNoExistsEntry> missing = new nsWebserverNoExistsEntry(u"/m"_ns, nullptr);

  nsIWebserverIOEntry* fileEntry = AsEntry(file);
  void* fileBase = static_cast<nsWebserverIOEntryBase*>(file.get());
  void* fileSecond = static_cast<nsIWebserverFileIOEntry*>(file.get());
  // If the two addresses were equal, the rows below could not tell a right answer from a wrong
  // one.
  ASSERT_NE(fileBase, fileSecond);
  nsIWebserverIOEntry* directoryEntry = directory.get();
  nsIWebserverIOEntry* missingEntry = missing.get();

  struct Row {
    const char* what;
    nsIWebserverIOEntry* entry;
    nsIID iid;
    void* expected;  // null: NS_NOINTERFACE
  };
  const Row kRows[] = {
      {"file: entry", fileEntry, NS_GET_IID(nsIWebserverIOEntry), fileBase},
      {"file: supports", fileEntry, NS_GET_IID(nsISupports), fileBase},
      {"file: base", fileEntry, NS_GET_IID(nsWebserverIOEntryBase), fileBase},
      {"file: file entry", fileEntry, NS_GET_IID(nsIWebserverFileIOEntry), fileSecond},
      {"file: other", fileEntry, NS_GET_IID(nsIInputStream), nullptr},
      {"directory: entry", directoryEntry, NS_GET_IID(nsIWebserverIOEntry), directoryEntry},
      {"directory: base", directoryEntry, NS_GET_IID(nsWebserverIOEntryBase), directoryEntry},
      {"directory: file entry", directoryEntry, NS_GET_IID(nsIWebserverFileIOEntry), nullptr},
      {"missing: entry", missingEntry, NS_GET_IID(nsIWebserverIOEntry), missingEntry},
      {"missing: supports", missingEntry, NS_GET_IID(nsISupports), missingEntry},
      {"missing: base", missingEntry, NS_GET_IID(nsWebserverIOEntryBase), nullptr},
      {"missing: file entry", missingEntry, NS_GET_IID(nsIWebserverFileIOEntry), nullptr},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    // Starts as a non-null value that is never dereferenced, so the refusal branch proves that
    // QueryInterface itself set the pointer to null.
    void* result = reinterpret_cast<void*>(1);
    nsresult rv = row.entry->QueryInterface(row.iid, &result);
    if (row.expected) {
      ASSERT_EQ(NS_OK, rv);
      EXPECT_EQ(row.expected, result);
      // A successful QueryInterface adds a reference, and the raw pointer will not give it back.
      // Releasing through the entry works for each interface, since they belong to one object with
      // one count.
      static_cast<nsISupports*>(row.entry)->Release();
    } else {
      EXPECT_EQ(NS_NOINTERFACE, rv);
      EXPECT_EQ(nullptr, result);
    }
  }

  // Through the second pointer, the entry interface is the base pointer,
  // and every answer is the same object's.
  nsCOMPtr<nsIWebserverFileIOEntry> second = do_QueryInterface(fileEntry);
  ASSERT_TRUE(second);
  nsCOMPtr<nsIWebserverIOEntry> back = do_QueryInterface(second);
  EXPECT_EQ(fileEntry, back.get());
  nsString viaSecond;
  EXPECT_EQ(NS_OK, second->GetPath(viaSecond));
  EXPECT_TRUE(viaSecond.EqualsLiteral("/a.txt"));
}

TEST_F(EntryInterfaceTest, BaseAnswersForDelegateAndProperties) {
  RefPtr<nsWebserverFileIOEntry> file = EntryOf("a.txt");
  RefPtr<nsWebserverNoExistsEntry> missing = new nsWebserverNoExistsEntry(u"/m"_ns, nullptr);

  // A marker address that is only compared. It has to be a raw pointer, because a smart pointer
  // would try to release it.
  nsIWebserverIOEntry* untouched = reinterpret_cast<nsIWebserverIOEntry*>(8);
  nsIWebserverIOEntry* out = untouched;
  // The file entry reports that it has no such method and leaves the out parameter alone, while
  // the missing entry succeeds and sets it to null. Callers must therefore check the result before
  // they read the pointer.
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, file->GetDelegateEntry(&out));
  EXPECT_EQ(untouched, out);
  EXPECT_EQ(NS_OK, missing->GetDelegateEntry(&out));
  EXPECT_EQ(nullptr, out);

  nsCString id("previous");
  // Here the failing call of the file entry empties the string, whereas the missing entry further
  // down fails with another code and keeps the old text. The string is filled anew before each
  // call to tell the two apart.
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, file->GetId(id));
  EXPECT_TRUE(id.IsEmpty());
  id.AssignLiteral("previous");
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, file->GetOwner(id));
  EXPECT_TRUE(id.IsEmpty());
  id.AssignLiteral("previous");
  EXPECT_EQ(NS_ERROR_FAILURE, missing->GetId(id));
  EXPECT_TRUE(id.EqualsLiteral("previous"));

  uint64_t typeId = 0;
  EXPECT_EQ(NS_OK, missing->GetTypeId(&typeId));
  EXPECT_EQ(0x6A670429C8234812ull, typeId);
  EXPECT_EQ(NS_OK, file->GetTypeId(&typeId));
  EXPECT_EQ(0xEBA473E83CBF43C8ull, typeId);
}

TEST_F(EntryInterfaceTest, EntityTagLaysSizeAndVersionLittleEndian) {
  nsCString tag;
  vemto::webserver::FormatEntityTag(0x1122334455667788ull, 0x0102030405060708ll, tag);
  // The size comes first, as its low 32 bits (55667788), then the next 16 (3344) and the top 16
  // (1122). The version follows byte by byte from the lowest, 08 07 and then 06 down to 01.
  EXPECT_STREQ("\"55667788-3344-1122-0807-060504030201\"", tag.get());

  // A file entry's tag is made of its file's version, in the same notation:
  // a same-size file put in its place (or written over in place) has
  // another.
  WriteWholeFile(PathOf("x"), "12345");
  struct stat status {};
  ASSERT_EQ(0, stat(PathOf("x").c_str(), &status));
  nsCString fileTag;
  vemto::webserver::FormatFileTag(vemto::webserver::FileIdentity::Of(status), 5, fileTag);
  nsCString fromEntry;
  ASSERT_EQ(NS_OK, EntryOf("x")->GetETag(fromEntry));
  // The entry may mark its tag as weak with the prefix "W/", which FormatFileTag's result need not
  // carry, so only the quoted part is compared. The parameter is a copy, so cutting it leaves the
  // caller's tag whole.
  const auto strong = [](nsCString aTag) {
    if (StringBeginsWith(aTag, "W/"_ns)) aTag.Cut(0, 2);
    return aTag;
  };
  // 32 hexadecimal digits, 4 hyphens and 2 quotation marks make 38 characters.
  EXPECT_EQ(38u, strong(fromEntry).Length());
  EXPECT_STREQ(strong(fileTag).get(), strong(fromEntry).get());
  EXPECT_TRUE(StringBeginsWith(strong(fromEntry), "\"00000005-0000-0000-"_ns)) << fromEntry.get();
  WriteWholeFile(PathOf("y"), "54321");
  // The new file also has 5 bytes, so the size part of the tag stays 00000005-0000-0000 and the
  // difference must come from the version part.
  ASSERT_EQ(0, rename(PathOf("y").c_str(), PathOf("x").c_str()));
  nsCString replaced;
  ASSERT_EQ(NS_OK, EntryOf("x")->GetETag(replaced));
  EXPECT_STRNE(strong(fromEntry).get(), strong(replaced).get());

  // Equal size and time, equal tag; either one changed, another tag.
  nsCString same;
  nsCString otherSize;
  nsCString otherTime;
  vemto::webserver::FormatEntityTag(0x1122334455667788ull, 0x0102030405060708ll, same);
  // Size and time are each raised by just 1, so a tag that dropped the lowest bits of either would
  // fail here.
  vemto::webserver::FormatEntityTag(0x1122334455667789ull, 0x0102030405060708ll, otherSize);
  vemto::webserver::FormatEntityTag(0x1122334455667788ull, 0x0102030405060709ll, otherTime);
  EXPECT_STREQ(tag.get(), same.get());
  EXPECT_STRNE(tag.get(), otherSize.get());
  EXPECT_STRNE(tag.get(), otherTime.get());
}

}  // namespace
