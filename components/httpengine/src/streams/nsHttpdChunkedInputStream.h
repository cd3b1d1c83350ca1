// A body in chunked transfer coding: each chunk is a size in hexadecimal on
// a line of its own (an extension after ";" is read and ignored), its bytes
// and a line end; a chunk of size 0, any trailer lines (read and dropped)
// and an empty line end the body. Reads never cross the end of a chunk.
#ifndef HTTPENGINE_STREAMS_NSHTTPDCHUNKEDINPUTSTREAM_H
#define HTTPENGINE_STREAMS_NSHTTPDCHUNKEDINPUTSTREAM_H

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

  explicit nsHttpdChunkedInputStream(nsIInputStream* connection) : nsHttpdInputStream(connection) {}

  NS_IMETHOD Available(uint64_t* aCount) override;
  NS_IMETHOD Read(char* aDest, uint32_t aCount, uint32_t* aRead) override;
  NS_IMETHOD ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, uint32_t aCount,
                          uint32_t* aRead) override;

  // The failure that ended reading (a broken framing or the connection's),
  // NS_OK while none has. Reads nothing.
  nsresult Failure() const { return mFailure; }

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

  uint64_t mRemaining = 0;  // bytes of the current chunk not read yet
  bool mLastChunkSeen = false;
  bool mFirstChunk = true;
  nsresult mFailure = NS_OK;
};

#endif
