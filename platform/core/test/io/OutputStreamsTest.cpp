// Buffered output, storage streams and file streams: what reaches the sink
// and when, several readers of one storage, positions in files.
#include <fcntl.h>
#include <prio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "IoTestFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsIBufferedOutputStream.h"
#include "nsIFileInputStream.h"
#include "nsIFileOutputStream.h"
#include "nsISeekableStream.h"
#include "nsIStorageStream.h"
#include "nsIStreamBufferAccess.h"
#include "nsStreamUtils.h"

namespace {

// A sink that records each Write it receives.
class RecordingSink final : public nsIOutputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  std::vector<std::string> writes;
  int closes = 0;
  int flushes = 0;

  // Close only counts. Writes are still recorded afterwards, so a test can tell how often the
  // wrapper closed its sink and what it sent.
  NS_IMETHOD Close() override {
    ++closes;
    return NS_OK;
  }
  NS_IMETHOD Flush() override {
    ++flushes;
    return NS_OK;
  }
  // Takes everything offered and keeps one entry per call, so a test can check where the caller
  // split its data and not just the joined bytes.
  NS_IMETHOD Write(const char* buf, uint32_t count, uint32_t* written) override {
    writes.emplace_back(buf, count);
    *written = count;
    return NS_OK;
  }
  // Neither this nor WriteSegments takes any data, so every recorded byte has come through Write.
  NS_IMETHOD WriteFrom(nsIInputStream*, uint32_t, uint32_t*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD WriteSegments(nsReadSegmentFun, void*, uint32_t, uint32_t*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD IsNonBlocking(bool* result) override {
    *result = false;
    return NS_OK;
  }
  // Joins the entries for tests that care about the bytes but not about how they were split.
  std::string All() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }

 private:
  ~RecordingSink() = default;
};
NS_IMPL_ISUPPORTS(RecordingSink, nsIOutputStream)

nsCOMPtr<nsIOutputStream> Buffered(nsIOutputStream* sink, uint32_t size) {
  nsCOMPtr<nsIBufferedOutputStream> b =
      do_CreateInstance("@mozilla.org/network/buffered-output-stream;1");
  // These are EXPECT checks because the ASSERT macros return without a value, which does not
  // compile in a function that returns one.
  EXPECT_TRUE(b);
  EXPECT_EQ(NS_OK, b->Init(sink, size));
  // The result is a pointer to the base interface. It takes its own reference before b gives up
  // its reference on return.
  return b.get();
}

// Makes a single Write call and does not loop, so a short write shows up as a smaller return value
// for the caller to check.
uint32_t WriteAll(nsIOutputStream* out, const std::string& text) {
  uint32_t n = 0;
  EXPECT_EQ(NS_OK, out->Write(text.data(), uint32_t(text.size()), &n));
  return n;
}

TEST_F(IoTest, BufferedOutputPassesFullBuffersAndFlushesOnlyWhatItHolds) {
  RefPtr<RecordingSink> sink = new RecordingSink();
  nsCOMPtr<nsIOutputStream> out = Buffered(sink, 4);
  EXPECT_TRUE(NS_OutputStreamIsBuffered(out));

  EXPECT_EQ(NS_OK, out->Flush());
  EXPECT_TRUE(sink->writes.empty());  // an empty flush writes nothing...
  EXPECT_EQ(1, sink->flushes);        // ...but still flushes the sink

  EXPECT_EQ(3u, WriteAll(out, "abc"));
  EXPECT_TRUE(sink->writes.empty());  // still in the buffer
  // "abc" left one free byte. The "d" completes "abcd", "efgh" fills the buffer again, and "ij"
  // waits there until the Flush below.
  EXPECT_EQ(7u, WriteAll(out, "defghij"));
  EXPECT_EQ((std::vector<std::string>{"abcd", "efgh"}), sink->writes);
  EXPECT_EQ(NS_OK, out->Flush());
  EXPECT_EQ("abcdefghij", sink->All());
  // One count for each Flush call made here. Passing on the two full buffers did not flush the
  // sink.
  EXPECT_EQ(2, sink->flushes);

  nsCOMPtr<nsIStreamBufferAccess> access = do_QueryInterface(out);
  ASSERT_TRUE(access);
  EXPECT_EQ(nullptr, access->GetBuffer(5, 0));  // larger than the buffer
  // The flush above left the buffer empty, so its whole four bytes can be lent out.
  char* room = access->GetBuffer(4, 0);
  ASSERT_NE(nullptr, room);
  memcpy(room, "1234", 4);
  // The count given here decides what is kept, not the four bytes copied in: "34" never reaches
  // the sink.
  access->PutBuffer(room, 2);  // only two bytes count
  // Close has to deliver the pending "12" before it closes the sink, and it closes the sink once.
  EXPECT_EQ(NS_OK, out->Close());
  EXPECT_EQ("abcdefghij12", sink->All());
  EXPECT_EQ(1, sink->closes);
  uint32_t n = 0;
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, out->Write("x", 1, &n));
}

TEST_F(IoTest, BufferedOutputDroppedWithoutFlushStillDeliversItsBytes) {
  RefPtr<RecordingSink> sink = new RecordingSink();
  {
    // With 64 bytes of room the seven written below cannot fill the buffer, so nothing but the
    // stream's destruction can push them out.
    nsCOMPtr<nsIOutputStream> out = Buffered(sink, 64);
    WriteAll(out, "pending");
  }
  // The end of the block dropped the last reference to the stream. The sink survives because the
  // test holds a reference of its own.
  EXPECT_EQ("pending", sink->All());
  EXPECT_EQ(0, sink->closes);  // the sink's owner decides when it closes
}

TEST_F(IoTest, BufferedOutputWriteFromCopiesAStream) {
  RefPtr<RecordingSink> sink = new RecordingSink();
  nsCOMPtr<nsIOutputStream> out = Buffered(sink, 8);
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(in), "0123456789abcdefXYZ"_ns));
  uint32_t n = 0;
  // Twelve bytes do not fit the buffer of eight, so it has to be emptied part way through the
  // copy.
  ASSERT_EQ(NS_OK, out->WriteFrom(in, 12, &n));
  EXPECT_EQ(12u, n);
  // The source holds 19 bytes and 12 are gone, so asking for 100 gives 7. Running short is a
  // success with a smaller count.
  ASSERT_EQ(NS_OK, out->WriteFrom(in, 100, &n));
  EXPECT_EQ(7u, n);
  ASSERT_EQ(NS_OK, out->WriteFrom(in, 100, &n));
  EXPECT_EQ(0u, n);  // the source's end
  out->Flush();
  EXPECT_EQ("0123456789abcdefXYZ", sink->All());
}

// A segment reader over a text that gives at most `most` bytes a call and
// fails once `failAt` bytes were taken.
struct SegmentSource {
  std::string text;
  // With both limits at their maximum the source hands over whatever is asked for, until the text
  // runs out.
  uint32_t most = UINT32_MAX;
  uint32_t failAt = UINT32_MAX;

  // Static, to fit the segment reader callback, with its state arriving through aClosure. It keeps
  // no position of its own and relies on aOffset being the bytes already taken within the call. An
  // offset beyond the text would make the unsigned remainder wrap.
  static nsresult Read(nsIOutputStream*, void* aClosure, char* aTo, uint32_t aOffset,
                       uint32_t aCount, uint32_t* aRead) {
    auto* self = static_cast<SegmentSource*>(aClosure);
    // Only the start of a segment is compared with failAt. With most 4 and failAt 8, the calls at
    // offsets 0 and 4 succeed and the one at 8 fails. The count is left unset on failure.
    if (aOffset >= self->failAt) return NS_ERROR_FAILURE;
    *aRead = std::min({aCount, self->most, uint32_t(self->text.size() - aOffset)});
    memcpy(aTo, self->text.data() + aOffset, *aRead);
    return NS_OK;
  }
};

TEST_F(IoTest, BufferedOutputWriteSegmentsEndsAtAShortSegmentOrAFailure) {
  // Each row gives text, most and failAt, then the count asked for and the count expected. In the
  // second row the source gives 3 bytes where the buffer has room for 4, and that short answer
  // ends the call although 9 bytes remain.
  const struct {
    SegmentSource source;
    uint32_t count;
    uint32_t taken;
  } cases[] = {
      {{"0123456789ab"}, 12, 12},       // across three buffer fills
      {{"0123456789ab", 3}, 12, 3},     // a short segment: nothing more for now
      {{"0123456789ab", 4, 8}, 12, 8},  // the failure keeps what came before
      {{"0123", 4, 0}, 4, 0},           // a failure first: nothing taken, no error
  };
  for (const auto& c : cases) {
    RefPtr<RecordingSink> sink = new RecordingSink();
    nsCOMPtr<nsIOutputStream> out = Buffered(sink, 4);
    // The cases are const while the closure is a plain void pointer, so the reader works on a
    // copy.
    SegmentSource source = c.source;
    // Starting from 99 shows that a result of 0 was really stored by the call.
    uint32_t n = 99;
    ASSERT_EQ(NS_OK, out->WriteSegments(SegmentSource::Read, &source, c.count, &n));
    EXPECT_EQ(c.taken, n) << c.source.text;
    // Bytes that do not fill the buffer, such as the three of the second case, reach the sink only
    // with this flush.
    out->Flush();
    EXPECT_EQ(c.source.text.substr(0, c.taken), sink->All());
  }
}

TEST_F(IoTest, StorageStreamServesSeveralReadersFromTheirOwnPositions) {
  nsCOMPtr<nsIStorageStream> storage = do_CreateInstance("@mozilla.org/storagestream;1");
  ASSERT_TRUE(storage);
  // Segments of 4 bytes. The 0 in the limit's place sets no bound that matters here, as all 15
  // bytes written below fit.
  ASSERT_EQ(NS_OK, storage->Init(4, 0));
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(NS_OK, storage->GetOutputStream(0, getter_AddRefs(out)));
  bool writing = false;
  EXPECT_EQ(NS_OK, storage->GetWriteInProgress(&writing));
  EXPECT_TRUE(writing);
  nsCOMPtr<nsIOutputStream> second;
  // A storage has one writer at a time. The first must be closed before another is given out.
  EXPECT_EQ(NS_ERROR_IN_PROGRESS, storage->GetOutputStream(0, getter_AddRefs(second)));
  EXPECT_EQ(10u, WriteAll(out, "0123456789"));

  nsCOMPtr<nsIInputStream> fromStart, fromSix;
  ASSERT_EQ(NS_OK, storage->NewInputStream(0, getter_AddRefs(fromStart)));
  // Position 6 lies inside the second segment, which holds bytes 4 to 7, so this reader starts in
  // the middle of one.
  ASSERT_EQ(NS_OK, storage->NewInputStream(6, getter_AddRefs(fromSix)));
  nsCOMPtr<nsIInputStream> pastTheEnd;
  // Ten bytes are stored, so 11 is the first start that lies beyond the end.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, storage->NewInputStream(11, getter_AddRefs(pastTheEnd)));
  EXPECT_EQ("6789", Drain(fromSix, 3));
  EXPECT_EQ(5u, WriteAll(out, "abcde"));  // readers see later writes
  // This reader had already run out of data at position 10. The end is not final: new bytes make
  // it readable again.
  EXPECT_EQ("abcde", Drain(fromSix, 3));
  EXPECT_EQ("0123456789abcde", Drain(fromStart, 5));
  uint32_t length = 0;
  EXPECT_EQ(NS_OK, storage->GetLength(&length));
  EXPECT_EQ(15u, length);
  EXPECT_EQ(NS_OK, out->Close());
  EXPECT_EQ(NS_OK, storage->GetWriteInProgress(&writing));
  EXPECT_FALSE(writing);

  // A new writer from position 3 replaces the rest.
  ASSERT_EQ(NS_OK, storage->GetOutputStream(3, getter_AddRefs(out)));
  // Bytes 0 to 2 stay and "XY" goes in at 3. The old bytes from 3 to 14 are gone, not merely
  // overwritten where the new ones fall.
  WriteAll(out, "XY");
  out->Close();
  nsCOMPtr<nsIInputStream> again;
  ASSERT_EQ(NS_OK, storage->NewInputStream(0, getter_AddRefs(again)));
  EXPECT_EQ("012XY", Drain(again));
}

TEST_F(IoTest, StorageStreamStopsAtItsLimit) {
  nsCOMPtr<nsIStorageStream> storage;
  // Segments of 4 with a limit of 6, so the limit falls in the middle of the second segment.
  ASSERT_EQ(NS_OK, NS_NewStorageStream(4, 6, getter_AddRefs(storage)));
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(NS_OK, storage->GetOutputStream(0, getter_AddRefs(out)));
  uint32_t n = 0;
  // Reaching the limit part way is a success with a count of 6. Only the next write, which can
  // take nothing, reports the error.
  EXPECT_EQ(NS_OK, out->Write("0123456789", 10, &n));
  EXPECT_EQ(6u, n);
  EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, out->Write("x", 1, &n));
}

TEST_F(IoTest, FileStreamsWriteSeekAndCut) {
  std::string path = Scratch("data.bin");
  nsCOMPtr<nsIFileOutputStream> out =
      do_CreateInstance("@mozilla.org/network/file-output-stream;1");
  ASSERT_TRUE(out);
  // Each -1 asks for the default flags and mode. The mode check further down expects that default
  // to be 0664.
  ASSERT_EQ(NS_OK, out->Init(FileAt(path), -1, -1, 0));
  EXPECT_EQ(10u, WriteAll(out, "0123456789"));
  nsCOMPtr<nsISeekableStream> seek = do_QueryInterface(out);
  ASSERT_TRUE(seek);
  // Writing "ab" at 2 gives "01ab456789" and leaves the position at 4.
  ASSERT_EQ(NS_OK, seek->Seek(nsISeekableStream::NS_SEEK_SET, 2));
  WriteAll(out, "ab");
  int64_t pos = 0;
  EXPECT_EQ(NS_OK, seek->Tell(&pos));
  EXPECT_EQ(4, pos);
  ASSERT_EQ(NS_OK, seek->Seek(nsISeekableStream::NS_SEEK_END, -2));
  // The file has 10 bytes, so the seek to two before the end stands at 8. SetEOF cuts there and
  // "89" is lost.
  EXPECT_EQ(NS_OK, seek->SetEOF());
  ASSERT_EQ(NS_OK, out->Close());
  EXPECT_EQ("01ab4567", ReadFile(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The mask can only be read by replacing it, so the second call puts the old value back at once.
  // Keep the two together, since the mask belongs to the whole process.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(0664u & ~mask, st.st_mode & 0777u);  // the default mode, less the umask

  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(NS_OK, NS_NewLocalFileInputStream(getter_AddRefs(in), FileAt(path)));
  nsCOMPtr<nsISeekableStream> inSeek = do_QueryInterface(in);
  ASSERT_TRUE(inSeek);
  ASSERT_EQ(NS_OK, inSeek->Seek(nsISeekableStream::NS_SEEK_END, -3));
  uint64_t available = 0;
  EXPECT_EQ(NS_OK, in->Available(&available));
  EXPECT_EQ(3u, available);
  EXPECT_EQ("567", Drain(in));
  // The drain left the position at the end, 8. Five back is 3, where the "b" stands.
  ASSERT_EQ(NS_OK, inSeek->Seek(nsISeekableStream::NS_SEEK_CUR, -5));
  EXPECT_EQ("b4567", Drain(in, 2));
  // 7 is none of the three seek origins.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, inSeek->Seek(7, 0));
  EXPECT_EQ(NS_OK, in->Close());
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, in->Available(&available));

  // The default output flags truncate; explicit append flags keep the content.
  nsCOMPtr<nsIOutputStream> append;
  // PR_TRUNCATE is absent, so the content stays and "+" lands behind it. The mode 0600 plays no
  // part because the file already exists.
  ASSERT_EQ(NS_OK, NS_NewLocalFileOutputStream(getter_AddRefs(append), FileAt(path),
                                               PR_WRONLY | PR_APPEND, 0600));
  WriteAll(append, "+");
  append->Close();
  EXPECT_EQ("01ab4567+", ReadFile(path));
  // Opening with the defaults is enough to empty the file. Nothing is written before the close.
  ASSERT_EQ(NS_OK, NS_NewLocalFileOutputStream(getter_AddRefs(append), FileAt(path)));
  append->Close();
  EXPECT_EQ("", ReadFile(path));
}

TEST_F(IoTest, FileInputBehaviourFlags) {
  std::string missing = Scratch("later.txt");
  nsCOMPtr<nsIInputStream> deferred;
  // Creating the stream succeeds although the file is missing. The error appears at the first read
  // instead, and it does not stick: the same stream works once the file exists.
  ASSERT_EQ(NS_OK, NS_NewLocalFileInputStream(getter_AddRefs(deferred), FileAt(missing), -1, -1,
                                              nsIFileInputStream::DEFER_OPEN));
  char buf[8];
  uint32_t n = 0;
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, deferred->Read(buf, sizeof buf, &n));
  WriteFile(missing, "now");
  EXPECT_EQ("now", Drain(deferred));  // opened on the first use that finds it

  nsCOMPtr<nsIInputStream> immediate;
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND,
            NS_NewLocalFileInputStream(getter_AddRefs(immediate), FileAt(Scratch("none"))));

  std::string path = Scratch("rewind.txt");
  WriteFile(path, "xyz");
  nsCOMPtr<nsIInputStream> rewind;
  ASSERT_EQ(NS_OK, NS_NewLocalFileInputStream(
                       getter_AddRefs(rewind), FileAt(path), -1, -1,
                       nsIFileInputStream::CLOSE_ON_EOF | nsIFileInputStream::REOPEN_ON_REWIND));
  EXPECT_EQ("xyz", Drain(rewind));
  nsCOMPtr<nsISeekableStream> seek = do_QueryInterface(rewind);
  // Reading to the end closed the file because of CLOSE_ON_EOF. REOPEN_ON_REWIND lets this seek to
  // 0 open it again, so the content can be read a second time.
  ASSERT_EQ(NS_OK, seek->Seek(nsISeekableStream::NS_SEEK_SET, 0));
  EXPECT_EQ("xyz", Drain(rewind));

  std::string temp = Scratch("temp.txt");
  WriteFile(temp, "gone");
  nsCOMPtr<nsIInputStream> deleting;
  ASSERT_EQ(NS_OK, NS_NewLocalFileInputStream(getter_AddRefs(deleting), FileAt(temp), -1, -1,
                                              nsIFileInputStream::DELETE_ON_CLOSE));
  EXPECT_EQ("gone", Drain(deleting));
  // Reaching the end of the data does not delete the file. That waits for Close, as CLOSE_ON_EOF
  // is not set here.
  EXPECT_TRUE(PathExists(temp));
  deleting->Close();
  EXPECT_FALSE(PathExists(temp));
}

}  // namespace
