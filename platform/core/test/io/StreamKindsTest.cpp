// Every input stream kind read the same ways: short reads, ReadSegments with
// writers that take less than offered or refuse, and the end of the data.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "IoTestFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsIBufferedInputStream.h"
#include "nsIPipe.h"
#include "nsISeekableStream.h"
#include "nsIStorageStream.h"
#include "nsIStreamBufferAccess.h"
#include "nsIStringInputStream.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsStreamUtils.h"

namespace {

// Gives 700 letters starting "ahovc". The step of 7 shares no factor with 26, so the pattern
// repeats only every 26 letters, which matches none of the buffer and segment sizes used below.
// Data that is lost or out of place therefore shows.
std::string Content() {
  std::string text;
  for (int i = 0; i < 700; ++i) text += char('a' + (i * 7) % 26);
  return text;
}

struct Sink {
  std::string out;
  uint32_t limit = UINT32_MAX;  // most bytes taken per call
  bool fail = false;
  // Collect sets this but does not clear it between calls. Whoever reuses a sink must reset it
  // before the next ReadSegments, or the check in Collect fails.
  bool tookLess = false;  // within the current call
  std::vector<uint32_t> offered;
};

nsresult Collect(nsIInputStream*, void* closure, const char* from, uint32_t toOffset,
                 uint32_t count, uint32_t* taken) {
  auto* sink = static_cast<Sink*>(closure);
  // Recorded before the refusal below, so offers that were turned down are listed too.
  sink->offered.push_back(count);
  // A writer that took less than offered has had enough for this call.
  EXPECT_FALSE(sink->tookLess);
  // The taken count is left unset here. The stream has to treat the error as nothing consumed.
  if (sink->fail) return NS_ERROR_ABORT;
  // The offset is the count already handed out within this call.
  EXPECT_LE(toOffset, sink->out.size());
  *taken = std::min(count, sink->limit);
  // With a limit of 3, an offer of 5 takes 3 and ends the call. An offer of 2 is taken whole, so
  // the stream may go on to offer its next segment.
  sink->tookLess = *taken < count;
  sink->out.append(from, *taken);
  return NS_OK;
}

using MakeStream = std::function<nsCOMPtr<nsIInputStream>(IoTest*, const std::string&)>;

struct InputKind {
  const char* name;
  MakeStream make;
  // Also the expected answer of NS_InputStreamIsBuffered. Only the plain file stream has false.
  bool segments;  // hands out segments itself
};

class InputKindsTest : public IoTest {};

// SetData copies the bytes, so the text may be a temporary, as with the literals passed in further
// down.
nsCOMPtr<nsIInputStream> StringCopy(const std::string& text) {
  nsCOMPtr<nsIStringInputStream> s = do_CreateInstance("@mozilla.org/io/string-input-stream;1");
  EXPECT_TRUE(s);
  EXPECT_EQ(NS_OK, s->SetData(text.data(), int32_t(text.size())));
  return s.get();
}

// Builds the table of stream kinds. The two file entries capture the directory by value because
// the makers run later, when the caller's temporary string is already gone.
std::vector<InputKind> Kinds(const std::string& scratch) {
  // NS_ASSIGNMENT_DEPEND makes the stream read these bytes in place. Assigning new text here for
  // the next such stream ends the use of the previous one.
  static std::string shared;  // outlives the shared-data stream
  return {
      {"string copy", [](IoTest*, const std::string& t) { return StringCopy(t); }, true},
      {"string shared",
       [](IoTest*, const std::string& t) {
         shared = t;
         nsCOMPtr<nsIInputStream> s;
         EXPECT_EQ(NS_OK, NS_NewByteInputStream(getter_AddRefs(s), shared.data(),
                                                int32_t(shared.size()), NS_ASSIGNMENT_DEPEND));
         return s;
       },
       true},
      {"string adopted",
       [](IoTest*, const std::string& t) {
         // The stream takes this block over and frees it, so it must come from NS_Alloc and is not
         // freed here.
         char* data = static_cast<char*>(NS_Alloc(t.size()));
         memcpy(data, t.data(), t.size());
         nsCOMPtr<nsIInputStream> s;
         EXPECT_EQ(NS_OK, NS_NewByteInputStream(getter_AddRefs(s), data, int32_t(t.size()),
                                                NS_ASSIGNMENT_ADOPT));
         return s;
       },
       true},
      {"buffered over string",
       [](IoTest*, const std::string& t) {
         nsCOMPtr<nsIBufferedInputStream> b =
             do_CreateInstance("@mozilla.org/network/buffered-input-stream;1");
         // A buffer of 5 has to be refilled 140 times for the 700 bytes, which puts many refills
         // inside a single larger request.
         EXPECT_EQ(NS_OK, b->Init(StringCopy(t), 5));
         return nsCOMPtr<nsIInputStream>(b.get());
       },
       true},
      {"buffered over file",
       [scratch](IoTest*, const std::string& t) {
         std::string path = scratch + "/buffered.bin";
         IoTest::WriteFile(path, t);
         nsCOMPtr<nsIInputStream> file, buffered;
         EXPECT_EQ(NS_OK, NS_NewLocalFileInputStream(getter_AddRefs(file), IoTest::FileAt(path)));
         // The plain file stream has no ReadSegments of its own. The buffer around it provides
         // one.
         EXPECT_EQ(NS_OK, NS_NewBufferedInputStream(getter_AddRefs(buffered), file, 64));
         return buffered;
       },
       true},
      {"file",
       [scratch](IoTest*, const std::string& t) {
         std::string path = scratch + "/plain.bin";
         IoTest::WriteFile(path, t);
         nsCOMPtr<nsIInputStream> file;
         EXPECT_EQ(NS_OK, NS_NewLocalFileInputStream(getter_AddRefs(file), IoTest::FileAt(path)));
         return file;
       },
       false},
      {"storage reader",
       [](IoTest*, const std::string& t) {
         nsCOMPtr<nsIStorageStream> storage;
         // With segments of 16 the 700 bytes fill 43 of them and leave 12 bytes in the last.
         EXPECT_EQ(NS_OK, NS_NewStorageStream(16, 0, getter_AddRefs(storage)));
         nsCOMPtr<nsIOutputStream> out;
         EXPECT_EQ(NS_OK, storage->GetOutputStream(0, getter_AddRefs(out)));
         uint32_t n = 0;
         EXPECT_EQ(NS_OK, out->Write(t.data(), uint32_t(t.size()), &n));
         out->Close();
         nsCOMPtr<nsIInputStream> in;
         EXPECT_EQ(NS_OK, storage->NewInputStream(0, getter_AddRefs(in)));
         // The local storage pointer goes away here, so the reader must keep the stored data alive
         // by itself.
         return in;
       },
       true},
      {"pipe, filled and closed",
       [](IoTest*, const std::string& t) {
         nsCOMPtr<nsIInputStream> in;
         nsCOMPtr<nsIOutputStream> out;
         // Room for 64 times 4096 bytes. The write below runs before anyone reads, so all the
         // content has to fit at once.
         EXPECT_EQ(NS_OK, NS_NewPipe(getter_AddRefs(in), getter_AddRefs(out), 64, 4096));
         uint32_t n = 0;
         EXPECT_EQ(NS_OK, out->Write(t.data(), uint32_t(t.size()), &n));
         EXPECT_EQ(t.size(), n);
         // Without the close the reader would find an empty pipe that is still open, not the end
         // of the data.
         out->Close();
         return in;
       },
       true},
  };
}

TEST_F(InputKindsTest, ShortReadsDeliverEverythingThenEnd) {
  const std::string content = Content();
  for (const auto& kind : Kinds(Scratch(""))) {
    SCOPED_TRACE(kind.name);
    nsCOMPtr<nsIInputStream> stream = kind.make(this, content);
    ASSERT_TRUE(stream);
    uint64_t available = 0;
    EXPECT_EQ(NS_OK, stream->Available(&available));
    // The whole length is expected at once, so a buffered stream has to count what its source
    // still holds and not just its own buffer.
    EXPECT_EQ(content.size(), available);
    EXPECT_EQ(content, Drain(stream, 7));
    char byte;
    uint32_t n = 99;
    EXPECT_EQ(NS_OK, stream->Read(&byte, 1, &n));  // the end stays the end
    EXPECT_EQ(0u, n);
  }
}

TEST_F(InputKindsTest, ReadSegmentsHonoursWritersThatTakeLessOrRefuse) {
  const std::string content = Content();
  for (const auto& kind : Kinds(Scratch(""))) {
    SCOPED_TRACE(kind.name);
    nsCOMPtr<nsIInputStream> stream = kind.make(this, content);
    EXPECT_EQ(kind.segments, NS_InputStreamIsBuffered(stream));
    if (!kind.segments) {
      Sink sink;
      uint32_t n = 0;
      // Giving no segments is a clear error, not a success with 0 bytes that a caller could take
      // for the end.
      EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, stream->ReadSegments(Collect, &sink, 10, &n));
      continue;
    }
    // A refusing writer consumes nothing and does not fail the call.
    Sink refusing;
    refusing.fail = true;
    uint32_t n = 99;
    // The writer's NS_ERROR_ABORT does not reach the caller. That nothing was consumed is proved
    // by the loop below, which still gets the content from its first byte.
    EXPECT_EQ(NS_OK, stream->ReadSegments(Collect, &refusing, 50, &n));
    EXPECT_EQ(0u, n);

    Sink sink;
    sink.limit = 3;
    // The writer takes at least one byte of any offer that is not empty, so a count of 0 can only
    // mean the end of the data.
    for (;;) {
      size_t before = sink.out.size();
      sink.tookLess = false;
      ASSERT_EQ(NS_OK, stream->ReadSegments(Collect, &sink, 50, &n));
      EXPECT_EQ(sink.out.size() - before, n);  // reports exactly what was taken
      if (n == 0) break;
    }
    EXPECT_EQ(content, sink.out);
    // A stream may offer less than was asked for, as its segments dictate, but never more than the
    // 50 requested.
    for (uint32_t offered : sink.offered) EXPECT_LE(offered, 50u);
  }
}

TEST_F(InputKindsTest, OneReadSegmentsCallGivesAllThatIsThereUpToTheCount) {
  const std::string content = Content();
  for (const auto& kind : Kinds(Scratch(""))) {
    if (!kind.segments) continue;
    SCOPED_TRACE(kind.name);
    nsCOMPtr<nsIInputStream> stream = kind.make(this, content);
    Sink sink;
    uint32_t n = 0;
    // 300 bytes are 60 fills of the buffer of 5, or four full segments of 64 and 44 bytes more.
    // The call must go on from one to the next, as the writer takes everything.
    ASSERT_EQ(NS_OK, stream->ReadSegments(Collect, &sink, 300, &n));
    EXPECT_EQ(300u, n);
    EXPECT_EQ(content.substr(0, 300), sink.out);
  }
}

TEST_F(IoTest, StringStreamSharesCopiesAndSeeks) {
  char shared[] = "shared bytes";
  nsCOMPtr<nsIStringInputStream> s = do_CreateInstance("@mozilla.org/io/string-input-stream;1");
  // A length of -1 means up to the terminating zero, which is not part of the data.
  ASSERT_EQ(NS_OK, s->ShareData(shared, -1));
  shared[0] = 'S';  // read in place: the change shows
  EXPECT_EQ("Shared bytes", Drain(s));

  std::string original = "copied";
  // New data also starts the stream again from its beginning, although the previous data had been
  // read to the end.
  ASSERT_EQ(NS_OK, s->SetData(original.data(), int32_t(original.size())));
  original[0] = 'X';  // a copy: the change does not show
  EXPECT_EQ("copied", Drain(s));

  nsCOMPtr<nsISupportsCString> text = do_QueryInterface(s);
  ASSERT_TRUE(text);
  ASSERT_EQ(NS_OK, text->SetData("0123456789"_ns));
  nsCOMPtr<nsISeekableStream> seek = do_QueryInterface(s);
  ASSERT_TRUE(seek);
  // The rows run in order on one stream of 10 bytes, each starting where the last one stopped: 4,
  // then 4 + 3 = 7, 7 - 7 = 0 and 10 - 2 = 8. The refused seeks leave the position at 8, so rows
  // cannot be reordered freely.
  struct Case {
    int32_t whence;
    int64_t offset;
    nsresult rv;
    int64_t position;  // after the call
  } cases[] = {
      {nsISeekableStream::NS_SEEK_SET, 4, NS_OK, 4},
      {nsISeekableStream::NS_SEEK_CUR, 3, NS_OK, 7},
      {nsISeekableStream::NS_SEEK_CUR, -7, NS_OK, 0},
      {nsISeekableStream::NS_SEEK_END, -2, NS_OK, 8},
      {nsISeekableStream::NS_SEEK_END, 1, NS_ERROR_INVALID_ARG, 8},
      {nsISeekableStream::NS_SEEK_SET, -1, NS_ERROR_INVALID_ARG, 8},
      {3, 0, NS_ERROR_INVALID_ARG, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rv, seek->Seek(c.whence, c.offset)) << c.whence << " " << c.offset;
    int64_t pos = -1;
    EXPECT_EQ(NS_OK, seek->Tell(&pos));
    EXPECT_EQ(c.position, pos);
  }
  EXPECT_EQ("89", Drain(s));
  ASSERT_EQ(NS_OK, seek->Seek(nsISeekableStream::NS_SEEK_SET, 5));
  // Cuts the data at the current position, 5. The position then has to go back to 0 before "01234"
  // can be read.
  EXPECT_EQ(NS_OK, seek->SetEOF());
  ASSERT_EQ(NS_OK, seek->Seek(nsISeekableStream::NS_SEEK_SET, 0));
  EXPECT_EQ("01234", Drain(s));

  EXPECT_EQ(NS_OK, s->Close());
  uint64_t available = 0;
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, s->Available(&available));
}

TEST_F(IoTest, BufferedInputLendsItsBufferForParsingInPlace) {
  nsCOMPtr<nsIInputStream> source = StringCopy("HEAD\r\nbody");
  nsCOMPtr<nsIInputStream> buffered;
  ASSERT_EQ(NS_OK, NS_NewBufferedInputStream(getter_AddRefs(buffered), source, 8));
  nsCOMPtr<nsIStreamBufferAccess> access = do_QueryInterface(buffered);
  ASSERT_TRUE(access);
  EXPECT_EQ(nullptr, access->GetBuffer(9, 0));  // more than the buffer holds
  // Lends the first 6 of the 10 source bytes, filling the buffer from the source as needed.
  char* window = access->GetBuffer(6, 0);
  ASSERT_NE(nullptr, window);
  EXPECT_EQ("HEAD\r\n", std::string(window, 6));
  EXPECT_EQ(nullptr, access->GetBuffer(1, 0));  // one window at a time
  // Handing the window back with a count of 6 marks the header as read, so the drain below starts
  // at "body".
  access->PutBuffer(window, 6);
  EXPECT_EQ("body", Drain(buffered));

  nsCOMPtr<nsISupports> unbuffered;
  EXPECT_EQ(NS_OK, access->GetUnbufferedStream(getter_AddRefs(unbuffered)));
  // Only the nsISupports pointer obtained by QueryInterface is the same for every interface of one
  // object, so identity is compared through it.
  nsCOMPtr<nsISupports> sourceIdentity = do_QueryInterface(source);
  EXPECT_EQ(sourceIdentity.get(), unbuffered.get());
}

TEST_F(IoTest, BufferedInputSeeksOnlyOverSeekableSources) {
  nsCOMPtr<nsIInputStream> buffered;
  ASSERT_EQ(NS_OK,
            NS_NewBufferedInputStream(getter_AddRefs(buffered), StringCopy("0123456789abcdef"), 4));
  nsCOMPtr<nsISeekableStream> seek = do_QueryInterface(buffered);
  ASSERT_TRUE(seek);
  char two[2];
  uint32_t n = 0;
  // Takes 2 bytes from a buffer of 4, so the source may already have moved further than the
  // reader.
  ASSERT_EQ(NS_OK, buffered->Read(two, 2, &n));
  int64_t pos = -1;
  EXPECT_EQ(NS_OK, seek->Tell(&pos));
  EXPECT_EQ(2, pos);  // where the reader is, not where the source is
  // Position 10 cannot be in a buffer of 4 filled from the start, so the source itself has to be
  // moved.
  EXPECT_EQ(NS_OK, seek->Seek(nsISeekableStream::NS_SEEK_SET, 10));
  EXPECT_EQ("abcdef", Drain(buffered));
  EXPECT_EQ(NS_OK, seek->Seek(nsISeekableStream::NS_SEEK_SET, 1));  // back inside
  EXPECT_EQ("123456789abcdef", Drain(buffered));

  nsCOMPtr<nsIInputStream> pipeIn;
  nsCOMPtr<nsIOutputStream> pipeOut;
  ASSERT_EQ(NS_OK, NS_NewPipe(getter_AddRefs(pipeIn), getter_AddRefs(pipeOut)));
  ASSERT_EQ(NS_OK, NS_NewBufferedInputStream(getter_AddRefs(buffered), pipeIn, 4));
  // Support depends on the source. Over a pipe the interface is not offered at all, so a caller
  // finds out by asking for it and not by a failing Seek.
  nsCOMPtr<nsISeekableStream> notSeekable = do_QueryInterface(buffered);
  EXPECT_FALSE(notSeekable);
}

TEST_F(IoTest, SegmentHelpersCopyDiscardAndReadToString) {
  nsCOMPtr<nsIStorageStream> storage;
  ASSERT_EQ(NS_OK, NS_NewStorageStream(8, 0, getter_AddRefs(storage)));
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(NS_OK, storage->GetOutputStream(0, getter_AddRefs(out)));
  EXPECT_FALSE(NS_OutputStreamIsBuffered(out));

  nsCOMPtr<nsIInputStream> in = StringCopy("skip-keep this");
  uint32_t n = 0;
  // Drops "skip-" without storing it. The helper needs no closure.
  ASSERT_EQ(NS_OK, in->ReadSegments(NS_DiscardSegment, nullptr, 5, &n));
  EXPECT_EQ(5u, n);
  // The closure is the target stream, passed as an untyped pointer. It must be an nsIOutputStream
  // pointer, which out.get() is. "keep this" is 9 bytes, so the 100 asked for is only an upper
  // bound.
  ASSERT_EQ(NS_OK, in->ReadSegments(NS_CopySegmentToStream, out.get(), 100, &n));
  EXPECT_EQ(9u, n);
  out->Close();

  nsCOMPtr<nsIInputStream> back;
  ASSERT_EQ(NS_OK, storage->NewInputStream(0, getter_AddRefs(back)));
  nsAutoCString text;
  // Stops after 4 bytes and leaves the rest in the stream for the next call.
  EXPECT_EQ(NS_OK, NS_ReadInputStreamToString(back, text, 4));
  EXPECT_TRUE(text.EqualsLiteral("keep"));
  // The maximum count reads to the end. The string holds only " this" afterwards, so the helper
  // replaces the old text and does not append to it.
  EXPECT_EQ(NS_OK, NS_ReadInputStreamToString(back, text, UINT32_MAX));
  EXPECT_TRUE(text.EqualsLiteral(" this"));

  nsCOMPtr<nsIInputStream> copied;
  ASSERT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(copied), "abc"_ns));
  EXPECT_EQ("abc", Drain(copied));
}

}  // namespace
