// The stream pump and the disk-size query of the utility library.
#include <sys/statvfs.h>

#include <string>
#include <vector>

#include "IoTestFixture.h"
#include "vemto/StreamUtils.h"
#include "vemto/nsFileUtil.h"

namespace {

// The step offers short moves on purpose, so the pump has to loop and take each offset from what
// was moved, not from what it asked for. It ends when the total is reached, when a step moves 0
// bytes (70000 of 100000 asked still gives NS_OK) or when a step fails.
TEST(WorkWithStream, StopsOnTotalZeroOrFailure) {
  struct Case {
    const char* name;
    uint64_t total;
    uint64_t sourceBytes;  // what the step can move before it reports 0
    int failOnCall;        // the call that fails (0: none)
    nsresult rv;
    uint64_t done;
  } cases[] = {
      {"total reached", 100000, 1000000, 0, NS_OK, 100000},
      {"source ends first", 100000, 70000, 0, NS_OK, 70000},
      {"whole source", NS_STREAM_WHOLE, 123456, 0, NS_OK, 123456},
      {"failure", NS_STREAM_WHOLE, 1000000, 3, NS_ERROR_FILE_DISK_FULL, 0},
      {"nothing asked", 0, 1000, 0, NS_OK, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t left = c.sourceBytes;
    uint64_t expectedOffset = 0;
    int calls = 0;
    // A start value that no row expects, so a call that left the count unset would show. In the
    // "nothing asked" row the step must not run at all: it would get a maxCount of 0 and trip the
    // check for that.
    uint64_t done = 99;
    nsresult rv = NS_WorkWithStream(
        [&](uint32_t maxCount, uint64_t offset, uint32_t* moved) -> nsresult {
          ++calls;
          EXPECT_EQ(expectedOffset, offset);
          EXPECT_LE(maxCount, c.total - offset);  // never past the total
          EXPECT_GT(maxCount, 0u);
          // The failing call returns before it touches the counters, so expectedOffset stays at
          // the sum of the calls before it.
          if (calls == c.failOnCall) return NS_ERROR_FILE_DISK_FULL;
          *moved = uint32_t(std::min<uint64_t>(maxCount / 2 + 1, left));
          // The "+ 1" in the move above keeps a request for one byte from moving none (1 / 2 + 1 =
          // 1), which the pump would take for the end of the source.
          left -= *moved;
          expectedOffset += *moved;
          return NS_OK;
        },
        c.total, &done);
    EXPECT_EQ(c.rv, rv);
    // How much the first two calls move depends on the pump's chunk size, so the failure row is
    // checked against the running sum and its `done` column is not used.
    if (c.failOnCall)
      EXPECT_EQ(expectedOffset, done);  // what the steps before the failure moved
    else
      EXPECT_EQ(c.done, done);
  }
}

TEST(WorkWithStream, PumpsAStreamIntoAStringWithTheShortStep) {
  std::string text(100000, 'q');
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(NS_OK,
            NS_NewCStringInputStreamImpl(getter_AddRefs(in), nsDependentCString(text.c_str())));
  std::string out;
  uint64_t done = 0;
  ASSERT_EQ(NS_OK, NS_WorkWithStream(
                       [&](uint32_t maxCount, uint32_t* moved) {
                         // The chunk has room for a full request, but only the *moved bytes are
                         // appended, so the zero fill never reaches `out` when a read comes back
                         // short.
                         std::string chunk(maxCount, '\0');
                         nsresult rv = in->Read(chunk.data(), maxCount, moved);
                         out.append(chunk.data(), *moved);
                         return rv;
                       },
                       NS_STREAM_WHOLE, &done));
  EXPECT_EQ(text.size(), done);
  EXPECT_TRUE(out == text);
}

TEST_F(IoTest, DiskFileSizeRoundsToBlocksAndReportsFreeSpace) {
  nsCOMPtr<nsIFile> dir = FileAt(Scratch(""));
  int64_t diskSize = -1;
  uint32_t freeBlocks = 0, totalBlocks = 0, blockSize = 0;
  ASSERT_EQ(NS_OK, vemto::nsFileUtil::getDiskFileSize(dir, 1, &diskSize, &freeBlocks, &totalBlocks,
                                                      &blockSize));
  struct statvfs fs;
  ASSERT_EQ(0, statvfs(Scratch("").c_str(), &fs));
  uint64_t unit = fs.f_frsize;
  ASSERT_GT(blockSize, 0u);
  EXPECT_EQ(int64_t(unit), diskSize);  // one byte takes a whole block
  EXPECT_LE(freeBlocks, totalBlocks);

  // Widened before the product: both factors are 32 bits, and free space in bytes soon passes 4
  // GiB.
  uint64_t reported = uint64_t(freeBlocks) * blockSize;
  uint64_t actual = uint64_t(fs.f_bavail) * unit;
  // Other writers may change the free space between the two looks; large
  // file systems are reported in larger blocks, rounding down a little.
  EXPECT_NEAR(double(actual), double(reported), double(actual) / 100 + 64.0 * blockSize);

  // diskSize still holds one block from the call above, so a 0 here was written by this call.
  ASSERT_EQ(NS_OK, vemto::nsFileUtil::getDiskFileSize(dir, 0, &diskSize, &freeBlocks, &totalBlocks,
                                                      &blockSize));
  EXPECT_EQ(0, diskSize);
  ASSERT_EQ(NS_OK, vemto::nsFileUtil::getDiskFileSize(dir, uint64_t(unit) * 3 + 1, &diskSize,
                                                      &freeBlocks, &totalBlocks, &blockSize));
  // Three blocks and one byte round up to four: with a unit of 4096, 12289 bytes give 16384.
  EXPECT_EQ(int64_t(unit) * 4, diskSize);
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND,
            vemto::nsFileUtil::getDiskFileSize(FileAt(Scratch("missing")), 1, &diskSize,
                                               &freeBlocks, &totalBlocks, &blockSize));
}

}  // namespace
