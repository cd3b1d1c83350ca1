// A body of known length ("content-length").
#ifndef HTTPENGINE_STREAMS_NSHTTPDLIMITEDINPUTSTREAM_H
#define HTTPENGINE_STREAMS_NSHTTPDLIMITEDINPUTSTREAM_H

#include "streams/nsHttpdInputStream.h"

class nsHttpdLimitedInputStream final : public nsHttpdInputStream {
 public:
  nsHttpdLimitedInputStream(nsIInputStream* connection, uint64_t length)
      : nsHttpdInputStream(connection), mRemaining(length) {}

  NS_IMETHOD Available(uint64_t* aCount) override;
  NS_IMETHOD Read(char* aDest, uint32_t aCount, uint32_t* aRead) override;
  NS_IMETHOD ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, uint32_t aCount,
                          uint32_t* aRead) override;

 private:
  ~nsHttpdLimitedInputStream() override = default;

  void Consumed(uint32_t count) override;
  // How much of `count` a read may take: never past the end of the body.
  uint32_t Allowed(uint32_t count) const;

  uint64_t mRemaining;  // bytes of the body not read yet
};

#endif
