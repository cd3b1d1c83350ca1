// A body in chunked transfer coding: each chunk is a size in hexadecimal on
// a line of its own (an extension after ";" is read and ignored), its bytes
// and a line end; a chunk of size 0, any trailer lines (read and dropped)
// and an empty line end the body. Read never crosses the end of a chunk;
// ReadSegments hands out the body in blocks of up to kBlockSize, gathered
// across chunks while the connection has their bytes at hand, so that a
// writer behind it (a file) sees large writes whatever size the client's
// chunks are.
#ifndef HTTPENGINE_STREAMS_NSHTTPDCHUNKEDINPUTSTREAM_H
#define HTTPENGINE_STREAMS_NSHTTPDCHUNKEDINPUTSTREAM_H

#include <memory>
#include <string>

#include "streams/nsHttpdInputStream.h"

class nsHttpdChunkedInputStream final : public nsHttpdInputStream {
 public:
  // The most hexadecimal digits of a chunk size: what 64 bits hold.
  static constexpr uint32_t kMaxChunkSizeDigits = 16;
  // The longest chunk-size line (extensions included) and the most bytes
  // of trailer lines: as much as a request head may take.
  static constexpr uint32_t kMaxLineSize = 4096;
  static constexpr uint32_t kMaxTrailerSize = 64 * 1024;
  static constexpr uint32_t kBlockSize = 256 * 1024;

  explicit nsHttpdChunkedInputStream(nsIInputStream* connection) : nsHttpdInputStream(connection) {}

  NS_IMETHOD Available(uint64_t* aCount) override;
  NS_IMETHOD Read(char* aDest, uint32_t aCount, uint32_t* aRead) override;
  NS_IMETHOD ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, uint32_t aCount,
                          uint32_t* aRead) override;
  // None while gathered bytes wait: the connection's come after them.
  NS_IMETHOD_(char*) GetBuffer(uint32_t aLength, uint32_t aAlignMask) override;

 private:
  ~nsHttpdChunkedInputStream() override = default;

  void Consumed(uint32_t count) override;
  // Reads the next chunk's framing when the current chunk is used up. A
  // broken framing fails this and every later call: the bytes after it
  // cannot be told apart from body bytes any more.
  nsresult Prepare();
  nsresult ReadChunkHead();
  nsresult ReadTrailers();
  // One line up to and with its LF, taken from the connection without a
  // byte more; NS_ERROR_FAILURE for a line longer than `max`, one that does
  // not end in CR LF, or a connection that ends first. `line` is without
  // the CR LF.
  nsresult ReadLine(uint32_t max, std::string& line);
  // Body bytes gathered in the block and not handed out yet.
  uint32_t Held() const { return mBlockEnd - mBlockStart; }
  // Gathers body bytes into the block: at least one (unless the body has
  // ended), more while the connection holds them, never past the body.
  nsresult FillBlock();

  uint64_t mRemaining = 0;  // bytes of the current chunk not read yet
  bool mLastChunkSeen = false;
  bool mFirstChunk = true;
  std::unique_ptr<char[]> mBlock;  // made on the first ReadSegments
  uint32_t mBlockStart = 0;
  uint32_t mBlockEnd = 0;
};

#endif
