// The connection's reader: heads through the buffer, bodies past it once
// buffering is off, and the buffer access of method providers.
#include <gtest/gtest.h>

#include <string>

#include "HttpTestSupport.h"
#include "mozilla/RefPtr.h"
#include "nsStreamUtils.h"
#include "streams/nsHttpdBufferedInputStream.h"

namespace {

class BufferedInputStreamTest : public ComponentModelTest {
 protected:
  // A reader over `bytes` that has read their first byte, and so filled its
  // buffer with one read of the socket.
  RefPtr<ScriptedSource> StartAfterOneByte(const std::string& bytes, uint32_t perRead = 0) {
    RefPtr<ScriptedSource> socket = new ScriptedSource(bytes, perRead);
    EXPECT_EQ(NS_OK, mReader->Init(socket, 4096));
    char first = 0;
    uint32_t n = 0;
    EXPECT_EQ(NS_OK, mReader->Read(&first, 1, &n));
    EXPECT_EQ(1u, n);
    return socket;
  }

  // A reader whose buffer holds the 10 bytes "0123456789" with buffering
  // switched off, as after a request head; the socket delivers at most 11
  // bytes per read.
  RefPtr<ScriptedSource> StartWithTenBuffered() {
    RefPtr<ScriptedSource> socket = StartAfterOneByte("H0123456789abcdefghijklmnopqrstuvwxyz", 11);
    mReader->DisableBuffering();
    return socket;
  }

  RefPtr<nsHttpdBufferedInputStream> mReader = new nsHttpdBufferedInputStream();
};

nsresult Refuse(nsIInputStream*, void*, const char*, uint32_t, uint32_t, uint32_t* aWritten) {
  *aWritten = 0;
  return NS_ERROR_FAILURE;
}

TEST_F(BufferedInputStreamTest, ReadWithinTheBufferLeavesTheSocketAlone) {
  RefPtr<ScriptedSource> socket = StartWithTenBuffered();
  char out[4] = {};
  uint32_t n = 0;
  ASSERT_EQ(NS_OK, mReader->Read(out, 4, &n));
  EXPECT_EQ("0123", std::string(out, n));
  EXPECT_EQ(1u, socket->Reads());  // only the fill that read the head
}

TEST_F(BufferedInputStreamTest, ReadPastTheBufferAddsOneSocketRead) {
  RefPtr<ScriptedSource> socket = StartWithTenBuffered();
  char out[30] = {};
  uint32_t n = 0;
  ASSERT_EQ(NS_OK, mReader->Read(out, 30, &n));
  EXPECT_EQ("0123456789abcdefghijk", std::string(out, n));
  EXPECT_EQ(2u, socket->Reads());
}

TEST_F(BufferedInputStreamTest, BufferedBytesSurviveAFailingSocket) {
  RefPtr<ScriptedSource> socket = StartWithTenBuffered();
  socket->Close();
  char out[30] = {};
  uint32_t n = 0;

  ASSERT_EQ(NS_OK, mReader->Read(out, 30, &n));
  EXPECT_EQ("0123456789", std::string(out, n));
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, mReader->Read(out, 30, &n));
  EXPECT_EQ(0u, n);
}

TEST_F(BufferedInputStreamTest, ReadSegmentsEndsQuietlyAtTheEndOrWhenTheWriterStops) {
  RefPtr<ScriptedSource> socket = new ScriptedSource("abc");
  ASSERT_EQ(NS_OK, mReader->Init(socket, 4096));
  uint32_t n = 99;
  EXPECT_EQ(NS_OK, mReader->ReadSegments(Refuse, nullptr, 3, &n));
  EXPECT_EQ(0u, n);
  std::string rest;
  ASSERT_EQ(NS_OK, ReadToEnd(mReader, rest));
  EXPECT_EQ("abc", rest);  // the refusing writer lost nothing
  char out[4];
  EXPECT_EQ(NS_OK, mReader->ReadSegments(NS_CopySegmentToBuffer, out, 4, &n));
  EXPECT_EQ(0u, n);
}

TEST_F(BufferedInputStreamTest, SecondInitKeepsTheFirstSource) {
  RefPtr<ScriptedSource> first = new ScriptedSource("first");
  RefPtr<ScriptedSource> second = new ScriptedSource("second");
  ASSERT_EQ(NS_OK, mReader->Init(first, 16));
  EXPECT_EQ(NS_ERROR_ALREADY_INITIALIZED, mReader->Init(second, 16));
  std::string read;
  ASSERT_EQ(NS_OK, ReadToEnd(mReader, read));
  EXPECT_EQ("first", read);
}

TEST_F(BufferedInputStreamTest, WithoutSourceStreamOperationsFail) {
  char out[4];
  uint32_t n = 0;
  bool nonBlocking = false;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, mReader->Read(out, 4, &n));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, mReader->ReadSegments(NS_CopySegmentToBuffer, out, 4, &n));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, mReader->IsNonBlocking(&nonBlocking));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, mReader->Close());
  uint64_t available = 7;
  EXPECT_EQ(NS_OK, mReader->Available(&available));
  EXPECT_EQ(0u, available);
}

TEST_F(BufferedInputStreamTest, AvailableCountsTheBufferEvenWhenTheSourceIsClosed) {
  StartWithTenBuffered()->Close();
  uint64_t available = 0;
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, mReader->Available(&available));
  EXPECT_EQ(10u, available);
}

TEST_F(BufferedInputStreamTest, BufferWindowsAreLentOneAtATime) {
  RefPtr<ScriptedSource> socket = new ScriptedSource("0123456789");
  ASSERT_EQ(NS_OK, mReader->Init(socket, 4096));
  char* window = mReader->GetBuffer(4, 0);
  ASSERT_NE(nullptr, window);
  EXPECT_EQ("0123", std::string(window, 4));
  EXPECT_EQ(nullptr, mReader->GetBuffer(1, 0));  // one window at a time
  mReader->PutBuffer(window, 4);
  mReader->PutBuffer(window, 4);                 // nothing lent: no effect
  EXPECT_EQ(nullptr, mReader->GetBuffer(7, 0));  // more than is there

  mReader->DisableBuffering();
  EXPECT_EQ(nullptr, mReader->GetBuffer(1, 0));
  mReader->EnableBuffering();

  std::string rest;
  ASSERT_EQ(NS_OK, ReadToEnd(mReader, rest));
  EXPECT_EQ("456789", rest);
}

TEST_F(BufferedInputStreamTest, MisalignedWindowIsRefusedWithoutLosingBytes) {
  StartAfterOneByte("0123456789");
  // The next byte sits at an odd offset of a buffer that new[] aligned.
  EXPECT_EQ(nullptr, mReader->GetBuffer(2, 1));
  std::string rest;
  ASSERT_EQ(NS_OK, ReadToEnd(mReader, rest));
  EXPECT_EQ("123456789", rest);
}

}  // namespace
