// The storage's windowed file streams over real files: positions and
// windows, reads across windows, writes that never grow the file, the
// closed state, and a file that another process shortens mid-read.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "IoTestSupport.h"
#include "io/file/nsWindowedFileInputStream.h"
#include "io/file/nsWindowedFileOutputStream.h"
#include "nsIOutputStream.h"
#include "nsISeekableStream.h"
#include "nsStreamUtils.h"

namespace {

// Taken from the stream class, so expected segment lengths follow it. The two-segment check on a
// 0x4B000-byte file still needs a window smaller than that and at least half of it.
constexpr uint32_t kWindow = nsWindowedFileStream::kWindowSize;
constexpr int32_t SET = nsISeekableStream::NS_SEEK_SET;
constexpr int32_t CUR = nsISeekableStream::NS_SEEK_CUR;
constexpr int32_t END = nsISeekableStream::NS_SEEK_END;

class WindowedFileStreamTest : public IoTest {
 protected:
  // The file is written afresh before the stream is built, so a second call with the same name
  // starts from the given bytes at position 0.
  RefPtr<nsWindowedFileInputStream> Input(const std::string& name, const std::string& bytes) {
    WriteWholeFile(PathOf(name), bytes);
    return new nsWindowedFileInputStream(FileOf(name));
  }
  RefPtr<nsWindowedFileOutputStream> Output(const std::string& name, const std::string& bytes) {
    WriteWholeFile(PathOf(name), bytes);
    return new nsWindowedFileOutputStream(FileOf(name));
  }
};

// Starts at -1, a position no stream reports, so a Tell that leaves its result unset shows up in
// the caller's comparison. It uses EXPECT because ASSERT macros can't be used in a function that
// returns a value.
int64_t TellOf(nsISeekableStream* stream) {
  int64_t position = -1;
  EXPECT_EQ(NS_OK, stream->Tell(&position));
  return position;
}

// Keeps the length of every segment handed out.
nsresult RecordSegment(nsIInputStream*, void* closure, const char* segment, uint32_t,
                       uint32_t count, uint32_t* taken) {
  // The closure carries no type, so callers must pass exactly this pair: the lengths, then the
  // bytes joined in order.
  auto* seen = static_cast<std::pair<std::vector<uint32_t>, std::string>*>(closure);
  seen->first.push_back(count);
  // A segment is a length-counted piece of the file with no terminating zero, so count has to be
  // given.
  seen->second.append(segment, count);
  *taken = count;
  return NS_OK;
}

// Fails without setting the taken count. The stream keeps this error to itself: ReadSegments still
// returns NS_OK, with a count of 0.
nsresult RefuseSegment(nsIInputStream*, void*, const char*, uint32_t, uint32_t, uint32_t*) {
  return NS_ERROR_ABORT;
}

// The write-side counterpart, for WriteSegments: it fails before putting a single byte into the
// buffer it is offered.
nsresult RefuseToGive(nsIOutputStream*, void*, char*, uint32_t, uint32_t, uint32_t*) {
  return NS_ERROR_ABORT;
}

TEST_F(WindowedFileStreamTest, EmptyFileReadsNothingAndTakesNoWrite) {
  RefPtr<nsWindowedFileInputStream> input = Input("empty", "");
  // Results start at 99 so that a 0 can only come from the call itself.
  uint64_t available = 99;
  EXPECT_EQ(NS_OK, input->Available(&available));
  EXPECT_EQ(0u, available);
  char buffer[16];
  uint32_t read = 99;
  EXPECT_EQ(NS_OK, input->Read(buffer, sizeof buffer, &read));
  EXPECT_EQ(0u, read);

  // Built directly rather than through Output, so it opens the same empty file without writing it
  // again.
  RefPtr<nsWindowedFileOutputStream> output = new nsWindowedFileOutputStream(FileOf("empty"));
  uint32_t written = 99;
  EXPECT_EQ(NS_ERROR_INVALID_ARG, output->Write("abc", 3, &written));
  EXPECT_EQ(0u, written);
  EXPECT_EQ(NS_OK, output->Close());
  EXPECT_EQ("", ReadWholeFile(PathOf("empty")));
}

TEST_F(WindowedFileStreamTest, ReadsAcrossWindowsInOneCall) {
  const std::string bytes = Bytes(300 * 1024);
  RefPtr<nsWindowedFileInputStream> input = Input("big", bytes);
  // Ten bytes more than the file holds, so the read has to stop at the end and report the shorter
  // count with NS_OK.
  std::string buffer(bytes.size() + 10, '\0');
  uint32_t read = 0;
  ASSERT_EQ(NS_OK, input->Read(buffer.data(), uint32_t(buffer.size()), &read));
  ASSERT_EQ(bytes.size(), read);
  EXPECT_TRUE(buffer.compare(0, read, bytes) == 0);

  // Segments come window by window: the second is what is left of the file.
  input = Input("big", bytes);
  std::pair<std::vector<uint32_t>, std::string> seen;
  ASSERT_EQ(NS_OK, input->ReadSegments(RecordSegment, &seen, uint32_t(bytes.size()), &read));
  EXPECT_EQ(bytes.size(), read);
  // The file is 300 * 1024 = 0x4B000 bytes, so one full window leaves 0x4B000 - kWindow for the
  // second segment. A segment never spans two windows, even though one call covers both.
  EXPECT_EQ((std::vector<uint32_t>{kWindow, 0x4B000 - kWindow}), seen.first);
  EXPECT_TRUE(seen.second == bytes);
}

TEST_F(WindowedFileStreamTest, ReadAndReadSegmentsTakeTurnsWithoutLosingPlace) {
  // The extra 123 bytes make the last window a partial one.
  const std::string bytes = Bytes(3 * kWindow + 123, 7);
  RefPtr<nsWindowedFileInputStream> input = Input("mixed", bytes);
  std::string collected;
  std::vector<char> buffer(100000);
  for (int turn = 0;; ++turn) {
    uint32_t read = 0;
    // The size grows each turn (70001, 70998, 71995, ...), so calls start and end at uneven places
    // and cross window borders at differing offsets. Odd turns use ReadSegments, even ones Read.
    const uint32_t ask = 70001 + turn * 997;
    if (turn % 2) {
      std::pair<std::vector<uint32_t>, std::string> seen;
      ASSERT_EQ(NS_OK, input->ReadSegments(RecordSegment, &seen, ask, &read));
      collected += seen.second;
    } else {
      ASSERT_EQ(NS_OK, input->Read(buffer.data(), std::min<uint32_t>(ask, buffer.size()), &read));
      collected.append(buffer.data(), read);
    }
    // The end of the file is NS_OK with a count of 0; it is the only way out of the loop short of
    // a failed assertion.
    if (read == 0) break;
    // Checked every turn, so a lost or doubled byte count is caught at the call that caused it and
    // not just in the final comparison.
    EXPECT_EQ(int64_t(collected.size()), TellOf(input));
  }
  EXPECT_TRUE(collected == bytes);
}

TEST_F(WindowedFileStreamTest, SeekPlacesThePositionOrRefusesAndChangesNothing) {
  const std::string big = Bytes(0x60000, 3);
  RefPtr<nsWindowedFileInputStream> input = Input("big", big);
  ASSERT_EQ(NS_OK, input->Seek(SET, 0x50001));
  EXPECT_EQ(0x50001, TellOf(input));
  char c = 0;
  uint32_t read = 0;
  ASSERT_EQ(NS_OK, input->Read(&c, 1, &read));
  EXPECT_EQ(big[0x50001], c);
  ASSERT_EQ(NS_OK, input->Seek(END, 0));
  EXPECT_EQ(int64_t(big.size()), TellOf(input));

  const std::string small = Bytes(100, 4);
  RefPtr<nsWindowedFileInputStream> hundred = Input("hundred", small);
  // Starting at 40 tells the origins apart: END with -10 must give 90, where counting from the
  // current position would give 30.
  ASSERT_EQ(NS_OK, hundred->Seek(SET, 40));
  struct Row {
    const char* what;
    int32_t whence;
    int64_t offset;
    nsresult expected;
    int64_t position;  // after the call
  };
  // Rows share one stream and depend on their order, since each starts where the last one ended:
  // 100 - 10 = 90, then 90 - 5 = 85. The refused rows all start at 1000 and must leave it there:
  // 1000 - 1001 and 100 - 101 both give -1, and 1000 + INT64_MAX overflows a signed 64-bit
  // position.
  const Row kRows[] = {
      {"end -10", END, -10, NS_OK, 90},
      {"current -5", CUR, -5, NS_OK, 85},
      {"past the end", SET, 1000, NS_OK, 1000},
      {"unknown whence", 3, 0, NS_ERROR_INVALID_ARG, 1000},
      {"before the start", SET, -1, NS_ERROR_INVALID_ARG, 1000},
      {"current before the start", CUR, -1001, NS_ERROR_INVALID_ARG, 1000},
      {"end before the start", END, -101, NS_ERROR_INVALID_ARG, 1000},
      {"beyond 64 bits", CUR, INT64_MAX, NS_ERROR_INVALID_ARG, 1000},
      {"back to the start", END, -100, NS_OK, 0},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.expected, hundred->Seek(row.whence, row.offset));
    EXPECT_EQ(row.position, TellOf(hundred));
  }

  // Past the end inside the first window: nothing to read, and no failure.
  ASSERT_EQ(NS_OK, hundred->Seek(SET, 1000));
  uint64_t available = 99;
  EXPECT_EQ(NS_OK, hundred->Available(&available));
  EXPECT_EQ(0u, available);
  EXPECT_EQ(NS_OK, hundred->Read(&c, 1, &read));
  EXPECT_EQ(0u, read);
  // In a window that starts past the end: no window there.
  ASSERT_EQ(NS_OK, hundred->Seek(SET, 0x50000));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, hundred->Read(&c, 1, &read));
  // The failed read leaves the position where the seek put it.
  EXPECT_EQ(0x50000, TellOf(hundred));
}

TEST_F(WindowedFileStreamTest, SetEOFSizesTheFileAndWritesStopAtItsEnd) {
  struct Row {
    const char* what;
    uint32_t before;
    uint32_t after;
  };
  for (const Row& row : {Row{"longer", 100, 700000}, Row{"shorter", 700000, 100}}) {
    SCOPED_TRACE(row.what);
    // Old and new contents use different seeds, so old bytes left in place would show in the final
    // comparison.
    RefPtr<nsWindowedFileOutputStream> output = Output("sized", Bytes(row.before, 1));
    // SetEOF takes the current position as the new size, so the seek has to come first.
    ASSERT_EQ(NS_OK, output->Seek(SET, row.after));
    ASSERT_EQ(NS_OK, output->SetEOF());
    EXPECT_EQ(int64_t(row.after), TellOf(output));
    // SetEOF leaves the position at the new end, where no write would fit.
    ASSERT_EQ(NS_OK, output->Seek(SET, 0));
    // Whole writes in odd sizes across every window, up to the new end.
    const std::string data = Bytes(row.after, 2);
    for (uint32_t at = 0; at < row.after;) {
      // For 700000 bytes this makes nine writes of 70001 and a last one of 69991, which ends
      // exactly at the end of the file.
      const uint32_t count = std::min<uint32_t>(70001, row.after - at);
      uint32_t written = 0;
      ASSERT_EQ(NS_OK, output->Write(data.data() + at, count, &written));
      ASSERT_EQ(count, written);
      at += count;
    }
    ASSERT_EQ(NS_OK, output->Close());
    EXPECT_TRUE(ReadWholeFile(PathOf("sized")) == data);
  }

  RefPtr<nsWindowedFileInputStream> input = Input("in", "abc");
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, input->SetEOF());
}

TEST_F(WindowedFileStreamTest, AWriteReachingTheEndWritesWhatFitsAndFails) {
  const std::string before = Bytes(100, 5);
  RefPtr<nsWindowedFileOutputStream> output = Output("hundred", before);
  ASSERT_EQ(NS_OK, output->Seek(END, -5));
  uint32_t written = 0;
  // From position 95 only five of the ten bytes fit. The count is set even though the call fails,
  // so a caller can tell how much was written.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, output->Write("0123456789", 10, &written));
  EXPECT_EQ(5u, written);
  // At or past the end nothing fits.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, output->Write("x", 1, &written));
  EXPECT_EQ(0u, written);
  ASSERT_EQ(NS_OK, output->Seek(SET, 500));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, output->Write("x", 1, &written));
  ASSERT_EQ(NS_OK, output->Close());
  // 95 old bytes and 5 new ones: the size is still 100.
  EXPECT_TRUE(ReadWholeFile(PathOf("hundred")) == before.substr(0, 95) + "01234");
}

TEST_F(WindowedFileStreamTest, WritesAtScatteredPlacesOfOneWindowAllArrive) {
  std::string expected(1000, 'x');
  RefPtr<nsWindowedFileOutputStream> output = Output("scatter", expected);
  struct Row {
    int64_t at;
    const char* text;
  };
  // The third row overlaps the first, leaving "aaaaa" and then ten c's; the fourth adjoins the
  // second at 110; the last ends on the file's final byte, 999.
  for (const Row& row : {Row{0, "aaaaaaaaaa"}, Row{100, "bbbbbbbbbb"}, Row{5, "cccccccccc"},
                         Row{110, "dd"}, Row{990, "eeeeeeeeee"}}) {
    ASSERT_EQ(NS_OK, output->Seek(SET, row.at));
    uint32_t written = 0;
    ASSERT_EQ(NS_OK, output->Write(row.text, uint32_t(strlen(row.text)), &written));
    expected.replace(size_t(row.at), strlen(row.text), row.text);
  }
  // The stream stays open here, so Flush alone has to bring all five writes to the file.
  ASSERT_EQ(NS_OK, output->Flush());
  EXPECT_TRUE(ReadWholeFile(PathOf("scatter")) == expected);
}

TEST_F(WindowedFileStreamTest, EveryCallButTellAndCloseFailsAfterClose) {
  RefPtr<nsWindowedFileInputStream> input = Input("closed", "abcdef");
  // A position other than 0 shows that Tell after Close still gives the old place and not a reset
  // one.
  ASSERT_EQ(NS_OK, input->Seek(SET, 2));
  EXPECT_EQ(NS_OK, input->Close());
  char buffer[4];
  uint32_t count = 0;
  uint64_t available = 0;
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, input->Read(buffer, sizeof buffer, &count));
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, input->Available(&available));
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, input->Seek(SET, 0));
  EXPECT_EQ(2, TellOf(input));
  EXPECT_EQ(NS_OK, input->Close());

  RefPtr<nsWindowedFileOutputStream> output = Output("closed", "abcdef");
  EXPECT_EQ(NS_OK, output->Close());
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, output->Write("x", 1, &count));
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, output->Flush());
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, output->SetEOF());
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, output->Seek(SET, 0));
  EXPECT_EQ(NS_OK, output->Close());
  EXPECT_EQ("abcdef", ReadWholeFile(PathOf("closed")));
}

TEST_F(WindowedFileStreamTest, RefusingCallbacksAndEndedSourcesMoveNothing) {
  RefPtr<nsWindowedFileInputStream> input = Input("data", "abcdef");
  uint32_t count = 99;
  EXPECT_EQ(NS_OK, input->ReadSegments(RefuseSegment, nullptr, 6, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(0, TellOf(input));

  // Opens the file as it stands, so "abcdef" is what the writes below change.
  RefPtr<nsWindowedFileOutputStream> output = new nsWindowedFileOutputStream(FileOf("data"));
  EXPECT_EQ(NS_OK, output->WriteSegments(RefuseToGive, nullptr, 6, &count));
  EXPECT_EQ(0u, count);
  nsCOMPtr<nsIInputStream> ended = StreamOf("");
  count = 99;
  EXPECT_EQ(NS_OK, output->WriteFrom(ended, 6, &count));
  EXPECT_EQ(0u, count);
  nsCOMPtr<nsIInputStream> source = StreamOf("XYZ");
  // The source ends after three of the six bytes, which counts as success with a short count. They
  // land at 0 because the two calls before moved nothing, so "def" stays.
  EXPECT_EQ(NS_OK, output->WriteFrom(source, 6, &count));
  EXPECT_EQ(3u, count);
  EXPECT_EQ(NS_OK, output->Close());
  EXPECT_EQ("XYZdef", ReadWholeFile(PathOf("data")));
}

TEST_F(WindowedFileStreamTest, AMissingFileFailsAtTheFirstRead) {
  // Construction reports no error; the missing file first shows in the result of a read.
  RefPtr<nsWindowedFileInputStream> input = new nsWindowedFileInputStream(FileOf("none"));
  char c;
  uint32_t read = 0;
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, input->Read(&c, 1, &read));
  // The cast picks one interface to query from. The input stream must not answer as an output
  // stream, though it does as a seekable one.
  nsCOMPtr<nsIOutputStream> notOutput = do_QueryInterface(static_cast<nsIInputStream*>(input));
  EXPECT_FALSE(notOutput);
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(static_cast<nsIInputStream*>(input));
  EXPECT_TRUE(seekable);
}

// The read goes on after another process cut the file short: it ends early
// or fails, and this process lives on.
TEST_F(WindowedFileStreamTest, AFileShortenedByAnotherProcessEndsTheRead) {
  const std::string bytes = Bytes(1024 * 1024, 9);
  for (bool segments : {false, true}) {
    SCOPED_TRACE(segments ? "ReadSegments" : "Read");
    RefPtr<nsWindowedFileInputStream> input = Input("shrinking", bytes);
    std::vector<char> buffer(64 * 1024);
    std::pair<std::vector<uint32_t>, std::string> seen;
    // Gives both ways of reading one shape, so the same steps run for each; only the ReadSegments
    // round fills seen.
    auto readSome = [&](uint32_t* read) {
      return segments ? input->ReadSegments(RecordSegment, &seen, uint32_t(buffer.size()), read)
                      : input->Read(buffer.data(), uint32_t(buffer.size()), read);
    };
    uint32_t read = 0;
    // Reads once while the file is whole, so the stream is already in use when the file shrinks.
    ASSERT_EQ(NS_OK, readSome(&read));
    uint64_t total = read;

    const std::string path = PathOf("shrinking");
    pid_t child = fork();
    ASSERT_NE(-1, child);
    // _exit ends the child at once, without running exit handlers, flushing copied output buffers
    // or going on with the tests. The exit code carries the result of truncate back.
    if (child == 0) _exit(truncate(path.c_str(), 10) == 0 ? 0 : 1);
    int status = 0;
    // Waiting makes sure the file is already 10 bytes long before reading goes on.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The final rv is deliberately left unchecked, as both an error and a count of 0 are accepted
    // endings.
    nsresult rv = NS_OK;
    while (NS_SUCCEEDED(rv = readSome(&read)) && read > 0) total += read;
    EXPECT_LT(total, bytes.size());
  }
}

}  // namespace
