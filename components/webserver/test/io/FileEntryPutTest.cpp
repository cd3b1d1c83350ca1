// Writes into a file entry's file, with the free-space query replaced so
// that a full disk, a failing query and the exact limit can be shown.
#include <gtest/gtest.h>

#include "IoTestSupport.h"
#include "io/file/DiskSpaceQuery.h"
#include "vemto/FileSizeLimit.h"

namespace {

// Writes into real files through a file entry while the free-space answer comes from gDisk, so
// that a full or failing disk needs no real one. SetUp resets gDisk and puts FakeQuery in place, a
// test then sets the free bytes or a failure, and TearDown puts the previous query back. The tests
// compare the result code, the count of bytes written and what the file holds afterwards, for
// accepted, refused and broken-off writes. The last ones check the space rule by itself and the
// hand-over to a delegate.
struct FakeDisk {
  uint64_t freeBytes = 1ull << 30;
  nsresult failure = NS_OK;
  int queries = 0;
};
// FakeQuery takes no context argument, so what it answers has to lie in a global that the tests
// can reach.
FakeDisk gDisk;

// The room a file takes is its size; free space comes in KiB blocks.
nsresult FakeQuery(nsIFile*, uint64_t size, int64_t* diskSize, uint32_t* freeBlocks,
                   uint32_t* totalBlocks, uint32_t* blockSize) {
  // Counted before the failure check, so a query that fails is counted too.
  ++gDisk.queries;
  // On failure the outputs stay unset; a caller has to look at the result code before it uses
  // them.
  if (NS_FAILED(gDisk.failure)) return gDisk.failure;
  *diskSize = int64_t(size);
  *blockSize = 1024;
  *freeBlocks = uint32_t(gDisk.freeBytes / 1024);
  *totalBlocks = *freeBlocks;
  return NS_OK;
}

class FileEntryPutTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    // Without this reset a failure or a small disk set by one test would carry over into the next,
    // and the query count would not start at 0.
    gDisk = FakeDisk();
    mPrevious = vemto::webserver::ReplaceDiskSpaceQuery(FakeQuery);
  }
  void TearDown() override {
    vemto::webserver::ReplaceDiskSpaceQuery(mPrevious);
    IoTest::TearDown();
  }

  vemto::webserver::DiskSpaceQuery mPrevious = nullptr;
};

// As a length it means "up to the end of the input", so the size of the write is not known
// beforehand.
constexpr uint64_t kWhole = UINT64_MAX;
constexpr uint64_t kMiB = 1024 * 1024;

TEST_F(FileEntryPutTest, WritesInPlaceAtTheOffset) {
  const std::string before = Bytes(100, 1);
  const std::string data = Bytes(10, 2);
  const std::string longInput = Bytes(300 * 1024, 3);
  struct Row {
    const char* what;
    std::string before;
    std::string input;
    uint64_t offset;
    uint64_t length;
    uint64_t written;
    std::string after;
  };
  // A write never shortens the file: "XYZ" at 1 in "abcdef" leaves the "ef" behind it. An offset
  // past the end fills the gap with zeros: 50 bytes, then 50 zeros, then 10 bytes of data make
  // 110.
  const Row kRows[] = {
      {"nothing at 0", before, data, 0, 0, 0, before},
      {"nothing further on", before, data, 60, 0, 0, before},
      {"over the start", before, data, 0, 10, 10, data + before.substr(10)},
      {"past the end", before.substr(0, 50), data, 100, 10, 10,
       before.substr(0, 50) + std::string(50, '\0') + data},
      {"to the input's end at 1", "abcdef", "XYZ", 1, kWhole, 3, "aXYZef"},
      {"a long input to its end", "abc", longInput, 1, kWhole, longInput.size(), "a" + longInput},
      {"a long input of known length", "abc", longInput, 2, longInput.size(), longInput.size(),
       "ab" + longInput},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    WriteWholeFile(PathOf("f"), row.before);
    RefPtr<nsWebserverFileIOEntry> entry = EntryOf("f");
    // Starts at a value no row expects, so the rows that write nothing also prove that Put sets
    // the count to 0.
    uint64_t written = 99;
    ASSERT_EQ(NS_OK, entry->Put(StreamOf(row.input), row.offset, row.length, &written));
    EXPECT_EQ(row.written, written);
    EXPECT_TRUE(ReadWholeFile(PathOf("f")) == row.after);
    // The entry reads its file again after a write.
    uint64_t size = 0;
    EXPECT_EQ(NS_OK, entry->GetSize(&size));
    EXPECT_EQ(row.after.size(), size);
  }
  // Writes to the input's end are never checked for space.
  EXPECT_EQ(3, gDisk.queries);
}

TEST_F(FileEntryPutTest, RefusedWritesLeaveTheFileAsItWas) {
  const std::string before = Bytes(100, 4);
  struct Row {
    const char* what;
    uint64_t offset;
    uint64_t length;
    uint64_t freeBytes;
    nsresult queryFailure;
    nsresult expected;
  };
  // The first end wraps: UINT64_MAX - 9 plus 20 gives 10 in 64 bits, which would look like a small
  // valid end. The second passes INT64_MAX by 5, and in the third the offset alone is already too
  // large. With 1 MiB free even a small write is refused, since 1 MiB must stay to spare.
  const Row kRows[] = {
      {"end beyond 64 bits", UINT64_MAX - 9, 20, 1ull << 30, NS_OK, NS_ERROR_INVALID_ARG},
      {"end beyond a file offset", uint64_t(INT64_MAX) - 5, 10, 1ull << 30, NS_OK,
       NS_ERROR_INVALID_ARG},
      {"offset beyond a file offset", uint64_t(INT64_MAX) + 1, kWhole, 1ull << 30, NS_OK,
       NS_ERROR_INVALID_ARG},
      {"too little room", 50, 200, 1 * kMiB, NS_OK, NS_ERROR_FILE_DISK_FULL},
      {"room unknown", 50, 200, 1ull << 30, NS_ERROR_FILE_ACCESS_DENIED,
       NS_ERROR_FILE_ACCESS_DENIED},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    WriteWholeFile(PathOf("f"), before);
    gDisk.freeBytes = row.freeBytes;
    gDisk.failure = row.queryFailure;
    RefPtr<nsWebserverFileIOEntry> entry = EntryOf("f");
    uint64_t written = 99;
    // The input holds 300 bytes, more than the known lengths ask for, so a refusal cannot come
    // from an input that ran short.
    EXPECT_EQ(row.expected, entry->Put(StreamOf(Bytes(300, 5)), row.offset, row.length, &written));
    EXPECT_EQ(0u, written);
    EXPECT_TRUE(ReadWholeFile(PathOf("f")) == before);
  }
}

TEST_F(FileEntryPutTest, AShortInputFailsAfterWritingWhatItHad) {
  WriteWholeFile(PathOf("f"), "0123456789");
  RefPtr<nsWebserverFileIOEntry> entry = EntryOf("f");
  uint64_t written = 0;
  // Offset 8 plus length 10 sizes the file to 18 bytes; the five bytes that arrive fill 8 to 12,
  // and 13 to 17 stay zero.
  EXPECT_EQ(NS_ERROR_FAILURE, entry->Put(StreamOf("abcde"), 8, 10, &written));
  EXPECT_EQ(5u, written);
  // The file was sized for the whole write before the input ran out.
  EXPECT_TRUE(ReadWholeFile(PathOf("f")) == "01234567abcde" + std::string(5, '\0'));
}

using vemto::test::FileSizeLimit;

TEST_F(FileEntryPutTest, AWriteTheFileCannotTakeFailsWithWhatItWrote) {
  const std::string input = Bytes(300 * 1024, 6);
  for (uint64_t length : {kWhole, uint64_t(input.size())}) {
    SCOPED_TRACE(length);
    WriteWholeFile(PathOf("f"), "");
    RefPtr<nsWebserverFileIOEntry> entry = EntryOf("f");
    uint64_t written = 0;
    nsresult rv = NS_OK;
    {
      // The limit lives only in this block, so it no longer applies when the next round prepares
      // its file.
      FileSizeLimit limit(64 * 1024);
      rv = entry->Put(StreamOf(input), 0, length, &written);
    }
    EXPECT_TRUE(NS_FAILED(rv));
    EXPECT_LT(written, input.size());
  }
}

TEST_F(FileEntryPutTest, SpaceMeansTheFileAndOneMiBToSpare) {
  WriteWholeFile(PathOf("f"), "");
  RefPtr<nsWebserverFileIOEntry> entry = EntryOf("f");
  gDisk.freeBytes = 10 * kMiB;
  struct Row {
    uint64_t size;
    bool enough;
  };
  // With 10 MiB free, 9 MiB plus the spare one fits exactly and one byte more does not. UINT64_MAX
  // / 2 equals INT64_MAX, where adding the spare MiB in signed arithmetic would overflow.
  for (const Row& row :
       {Row{9 * kMiB, true}, Row{9 * kMiB + 1, false}, Row{0, true}, Row{UINT64_MAX / 2, false}}) {
    SCOPED_TRACE(row.size);
    // Starts as the opposite of the expected answer, so an output left untouched fails the row.
    bool enough = !row.enough;
    EXPECT_EQ(NS_OK, entry->VerifySpaceAvailable(row.size, &enough));
    EXPECT_EQ(row.enough, enough);
  }
  gDisk.failure = NS_ERROR_FILE_NOT_FOUND;
  bool enough = true;
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, entry->VerifySpaceAvailable(1, &enough));
}

TEST_F(FileEntryPutTest, AnEntryThatTakesNoWritesHandsThemToItsDelegate) {
  WriteWholeFile(PathOf("lower"), "lower");
  WriteWholeFile(PathOf("upper"), "");
  RefPtr<nsWebserverFileIOEntry> upper = EntryOf("upper");
  RefPtr<nsWebserverFileIOEntry> lower =
      EntryOf("lower", {.writable = false, .delegate = AsEntry(upper)});
  uint64_t written = 0;
  ASSERT_EQ(NS_OK, lower->Put(StreamOf("new"), 0, 3, &written));
  EXPECT_EQ(3u, written);
  EXPECT_EQ("new", ReadWholeFile(PathOf("upper")));
  EXPECT_EQ("lower", ReadWholeFile(PathOf("lower")));

  // With neither write access nor a delegate there is nowhere to write, and Put fails without
  // touching the file.
  RefPtr<nsWebserverFileIOEntry> alone = EntryOf("lower", {.writable = false});
  EXPECT_EQ(NS_ERROR_FAILURE, alone->Put(StreamOf("new"), 0, 3, &written));
  EXPECT_EQ("lower", ReadWholeFile(PathOf("lower")));
}

}  // namespace
