// A body in chunked transfer coding: each chunk is a size in hexadecimal on
// a line of its own, its bytes and a line end; a chunk of size 0 followed by
// an empty line ends the body. Chunk extensions and trailer lines are not
// accepted. Reads never cross the end of a chunk.
#ifndef HTTPENGINE_STREAMS_NSHTTPDCHUNKEDINPUTSTREAM_H
#define HTTPENGINE_STREAMS_NSHTTPDCHUNKEDINPUTSTREAM_H

#include "streams/nsHttpdInputStream.h"

class nsHttpdChunkedInputStream final : public nsHttpdInputStream {
 public:
  // The most hexadecimal digits of a chunk size: what 64 bits hold.
  static constexpr uint32_t kMaxChunkSizeDigits = 16;

  explicit nsHttpdChunkedInputStream(nsIInputStream* connection) : nsHttpdInputStream(connection) {}

  NS_IMETHOD Available(uint64_t* aCount) override;
  NS_IMETHOD Read(char* aDest, uint32_t aCount, uint32_t* aRead) override;
  NS_IMETHOD ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, uint32_t aCount,
                          uint32_t* aRead) override;

 private:
  ~nsHttpdChunkedInputStream() override = default;

  void Consumed(uint32_t count) override;
  // Reads the next chunk's framing when the current chunk is used up. A
  // broken framing fails this and every later call: the bytes after it
  // cannot be told apart from body bytes any more.
  nsresult Prepare();
  nsresult EnsureDatas();
  nsresult ReadFramingByte(char* byte);
  nsresult ReadLineEnd();

  uint64_t mRemaining = 0;  // bytes of the current chunk not read yet
  bool mLastChunkSeen = false;
  bool mFirstChunk = true;
  nsresult mFailure = NS_OK;
};

#endif
