// The file entry's answers about its file: the snapshot and when it is
// read again, times, clones, variants, the file object and the input.
#include <gtest/gtest.h>

#include "IoTestSupport.h"
#include "io/nsWebserverFileIOProvider.h"
#include "nsLocalFile.h"

namespace {

using FileEntryTest = IoTest;

// Checks what a file entry says about its file, which it answers from a snapshot of the metadata
// and not from the disk at each call. EntryOf makes entries for files in the test's directory;
// where a test needs a particular snapshot, it calls the constructor with made-up info, and this
// constant stands there for a time that was not read. Setting the modification time is the change
// used here to make an entry read its file again. The remaining tests cover the objects an entry
// hands out and the flags for writing and deleting.
constexpr PRTime kUnset = nsWebserverFileIOProvider::kUnsetTime;

// Only the question of existence succeeds for a missing file; callers have to expect an error from
// each of the other getters.
TEST_F(FileEntryTest, AMissingFileAnswersNotFoundForItsMetadata) {
  RefPtr<nsWebserverFileIOEntry> entry = EntryOf("missing.txt");
  bool exists = true;
  EXPECT_EQ(NS_OK, entry->GetExists(&exists));
  EXPECT_FALSE(exists);
  uint64_t size;
  int64_t time;
  bool isDirectory;
  nsCString tag;
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, entry->GetSize(&size));
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, entry->GetLastModifiedTime(&time));
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, entry->GetCreationTime(&time));
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, entry->GetIsDirectory(&isDirectory));
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, entry->GetETag(tag));

  // Its input is made; the first read finds the file missing.
  nsCOMPtr<nsIInputStream> input;
  // Success here says nothing about the file, so a caller must also handle "not found" at the
  // first read.
  ASSERT_EQ(NS_OK, entry->GetInput(getter_AddRefs(input)));
  char c;
  uint32_t read = 0;
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, input->Read(&c, 1, &read));
}

TEST_F(FileEntryTest, TimesAreMillisecondsCutTowardZero) {
  struct Row {
    PRTime microseconds;
    int64_t milliseconds;
  };
  // The negative row tells cutting from rounding down: -1500 microseconds give -1, where rounding
  // down would give -2. In the first row the last 456 microseconds are dropped.
  for (const Row& row : {Row{1500000123456ll, 1500000123ll}, Row{-1500, -1}, Row{999, 0}}) {
    SCOPED_TRACE(row.microseconds);
    // The file "t" is not created here; both times come from the info passed in, which lets a row
    // use times before 1970.
    RefPtr<nsWebserverFileIOEntry> entry = new nsWebserverFileIOEntry(
        u"/t"_ns, true, false, nullptr, nullptr, nullptr, FileOf("t"),
        InfoOf(PR_FILE_FILE, 1, row.microseconds, row.microseconds), false, nullptr);
    int64_t time = 0;
    EXPECT_EQ(NS_OK, entry->GetLastModifiedTime(&time));
    EXPECT_EQ(row.milliseconds, time);
    EXPECT_EQ(NS_OK, entry->GetCreationTime(&time));
    EXPECT_EQ(row.milliseconds, time);
  }
}

TEST_F(FileEntryTest, AStagingEntryFailsUntilAChangeMakesItReadTheFile) {
  WriteWholeFile(PathOf("staging"), "hello");
  // The entry answers to the path "/dest.txt" while its bytes lie in "staging". Size -1 and the
  // unset times mark a snapshot that was not filled from the file.
  RefPtr<nsWebserverFileIOEntry> entry = new nsWebserverFileIOEntry(
      u"/dest.txt"_ns, true, false, nullptr, FileOf(""), FileOf(""), FileOf("staging"),
      InfoOf(PR_FILE_FILE, -1, kUnset, kUnset), true, nullptr);
  uint64_t size = 0;
  nsCString tag;
  int64_t time = 0;
  // The file already holds five bytes, yet the getters fail: an unfilled snapshot does not by
  // itself cause a read.
  EXPECT_EQ(NS_ERROR_FAILURE, entry->GetSize(&size));
  EXPECT_EQ(NS_ERROR_FAILURE, entry->GetETag(tag));
  EXPECT_EQ(NS_ERROR_FAILURE, entry->GetLastModifiedTime(&time));

  // The change makes the snapshot stale, so the next getter reads the file and finds the five
  // bytes of "hello".
  ASSERT_EQ(NS_OK, entry->SetLastModifiedTime(1500000000000ll));
  EXPECT_EQ(NS_OK, entry->GetSize(&size));
  EXPECT_EQ(5u, size);
  EXPECT_EQ(NS_OK, entry->GetETag(tag));
  // Weak while the file's change is within the clock's tick.
  EXPECT_EQ(StringBeginsWith(tag, "W/"_ns) ? 40u : 38u, tag.Length());
}

TEST_F(FileEntryTest, SetLastModifiedTimeIsReadBackFromTheFile) {
  WriteWholeFile(PathOf("dated"), "x");
  RefPtr<nsWebserverFileIOEntry> entry = EntryOf("dated");
  // A whole number of seconds, so a file system that keeps no fractions still gives back the same
  // value.
  const int64_t when = 1500000123000ll;
  ASSERT_EQ(NS_OK, entry->SetLastModifiedTime(when));
  int64_t time = 0;
  ASSERT_EQ(NS_OK, entry->GetLastModifiedTime(&time));
  EXPECT_EQ(when, time);

  RefPtr<nsWebserverFileIOEntry> missing = EntryOf("nothing");
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, missing->SetLastModifiedTime(when));
}

TEST_F(FileEntryTest, ClonesKeepTheSnapshotAndReadAgainWhenItIsStale) {
  WriteWholeFile(PathOf("c"), "12345");
  RefPtr<nsWebserverFileIOEntry> fresh = EntryOf("c");
  RefPtr<nsWebserverFileIOEntry> stale = EntryOf("c");
  ASSERT_EQ(NS_OK, stale->SetLastModifiedTime(1500000000000ll));  // marks it stale
  // Written after both entries were made: the fresh one still holds size 5, while the stale one
  // has to find 8.
  WriteWholeFile(PathOf("c"), "12345678");

  struct Row {
    const char* what;
    nsWebserverFileIOEntry* entry;
    uint64_t size;
  };
  for (const Row& row : {Row{"fresh", fresh, 5}, Row{"stale", stale, 8}}) {
    SCOPED_TRACE(row.what);
    nsCOMPtr<nsIWebserverIOEntry> copy;
    // The size is asked of the copy alone, so the copy must have taken over both the snapshot and
    // its stale mark.
    ASSERT_EQ(NS_OK, row.entry->Clone(getter_AddRefs(copy)));
    uint64_t size = 0;
    EXPECT_EQ(NS_OK, copy->GetSize(&size));
    EXPECT_EQ(row.size, size);
    nsString path;
    EXPECT_EQ(NS_OK, copy->GetPath(path));
    EXPECT_TRUE(path.EqualsLiteral("/c"));
    nsCOMPtr<nsIWebserverFileIOEntry> file = do_QueryInterface(copy);
    EXPECT_TRUE(file);
  }
}

TEST_F(FileEntryTest, GetFileHandsOutANewObjectEachTime) {
  RefPtr<nsWebserverFileIOEntry> entry = EntryOf("f");
  nsCOMPtr<nsIFile> first;
  nsCOMPtr<nsIFile> second;
  ASSERT_EQ(NS_OK, entry->GetFile(getter_AddRefs(first)));
  ASSERT_EQ(NS_OK, entry->GetFile(getter_AddRefs(second)));
  EXPECT_NE(first.get(), second.get());
  // Append changes the object in place. If the entry handed out its own, the third path would end
  // in "f/more" and later calls on the entry would reach the wrong file.
  ASSERT_EQ(NS_OK, first->Append(u"more"_ns));
  nsCOMPtr<nsIFile> third;
  ASSERT_EQ(NS_OK, entry->GetFile(getter_AddRefs(third)));
  nsCString path;
  ASSERT_EQ(NS_OK, third->GetNativePath(path));
  EXPECT_EQ(PathOf("f"), path.get());
}

TEST_F(FileEntryTest, VariantsAreSiblingsWithASuffix) {
  WriteWholeFile(PathOf("b.txt"), "plain");
  WriteWholeFile(PathOf("b.txt.gz"), "zipped!");
  RefPtr<nsWebserverFileIOEntry> entry = EntryOf("b.txt", {.hasVariants = true});

  nsCOMPtr<nsIWebserverIOEntry> variant;
  // The variant reads "b.txt.gz", hence the 7 bytes of "zipped!", but keeps the path "/b.txt" of
  // the entry it was asked from.
  ASSERT_EQ(NS_OK, entry->GetVariant(u".gz"_ns, getter_AddRefs(variant)));
  bool exists = false;
  EXPECT_EQ(NS_OK, variant->GetExists(&exists));
  EXPECT_TRUE(exists);
  uint64_t size = 0;
  EXPECT_EQ(NS_OK, variant->GetSize(&size));
  EXPECT_EQ(7u, size);
  nsString path;
  EXPECT_EQ(NS_OK, variant->GetPath(path));
  EXPECT_TRUE(path.EqualsLiteral("/b.txt"));

  // A variant without a file is no error: the call succeeds with an entry that does not exist, so
  // callers have to ask GetExists.
  ASSERT_EQ(NS_OK, entry->GetVariant(u".br"_ns, getter_AddRefs(variant)));
  EXPECT_EQ(NS_OK, variant->GetExists(&exists));
  EXPECT_FALSE(exists);

  // Names come from requests: nothing that leaves the directory.
  const char16_t withNul[] = {u'.', u'x', 0, u'y'};
  // The last name is built with its length, 4; without it the string would end at the NUL and be
  // the harmless ".x".
  const nsString kRefused[] = {u"../x"_ns, u"a/b"_ns, u"a\\b"_ns, nsString(withNul, 4)};
  for (const nsString& name : kRefused) {
    SCOPED_TRACE(NS_ConvertUTF16toUTF8(name).get());
    nsCOMPtr<nsIWebserverIOEntry> refused;
    EXPECT_EQ(NS_ERROR_INVALID_ARG, entry->GetVariant(name, getter_AddRefs(refused)));
    EXPECT_FALSE(refused);
  }

  // "b.txt.gz" still lies on disk, but an entry made without the variants flag refuses before that
  // matters.
  RefPtr<nsWebserverFileIOEntry> noVariants = EntryOf("b.txt");
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, noVariants->GetVariant(u".gz"_ns, getter_AddRefs(variant)));
}

TEST_F(FileEntryTest, WritingAndDeletingFollowTheFlagsAndTheDelegate) {
  RefPtr<nsWebserverFileIOEntry> writable = EntryOf("w");
  RefPtr<nsWebserverFileIOEntry> readOnly = EntryOf("r", {.writable = false});
  // Without a temporary directory of its own: staged writes go where the
  // delegate's go.
  RefPtr<nsWebserverFileIOEntry> delegating = new nsWebserverFileIOEntry(
      u"/r"_ns, false, false, AsEntry(writable), nullptr, nullptr, FileOf("r"),
      InfoOf(PR_FILE_OTHER, -1, kUnset, kUnset), false, nullptr);
  struct Row {
    const char* what;
    nsWebserverFileIOEntry* entry;
    bool canWrite;
    bool canDelete;
  };
  // A delegate makes an entry writable but not deletable: removing the delegate's file would not
  // remove the one below, and this entry has no marker to hide it.
  for (const Row& row :
       {Row{"writable", writable, true, true}, Row{"read-only", readOnly, false, false},
        Row{"delegating", delegating, true, false}}) {
    SCOPED_TRACE(row.what);
    // Each flag starts as the opposite of what the row expects, so a getter that sets nothing is
    // noticed.
    bool value = !row.canWrite;
    EXPECT_EQ(NS_OK, row.entry->GetCanWrite(&value));
    EXPECT_EQ(row.canWrite, value);
    value = !row.canDelete;
    EXPECT_EQ(NS_OK, row.entry->GetCanDelete(&value));
    EXPECT_EQ(row.canDelete, value);
  }

  nsCOMPtr<nsIFile> directory;
  // The entry was made with no temporary directory, so the one it returns can only come from the
  // delegate.
  ASSERT_EQ(NS_OK, delegating->GetTemporaryDirectory(getter_AddRefs(directory)));
  nsCString path;
  ASSERT_EQ(NS_OK, directory->GetNativePath(path));
  EXPECT_EQ(mTemp, path.get());
}

}  // namespace
