// What the engine's tests share: the component model for each test, a
// byte source whose reads can be counted and cut short, and a sink that
// keeps what is written.
#ifndef HTTPENGINE_TEST_HTTPTESTSUPPORT_H
#define HTTPENGINE_TEST_HTTPTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nsIInputStream.h"
#include "nsIOutputStream.h"

class ComponentModelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// A stream over fixed bytes, like a socket: each Read hands out at most
// `perRead` bytes (everything asked for when 0) and ReadSegments is not
// offered. Close makes later reads fail, as on a closed socket.
class ScriptedSource final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM

  explicit ScriptedSource(std::string bytes, uint32_t perRead = 0)
      : mBytes(std::move(bytes)), mPerRead(perRead) {}

  uint32_t Reads() const { return mReads; }
  // What no read has taken yet.
  std::string Rest() const { return mBytes.substr(mOffset); }

 private:
  ~ScriptedSource() = default;

  std::string mBytes;
  uint32_t mPerRead;
  size_t mOffset = 0;
  uint32_t mReads = 0;
  bool mClosed = false;
};

// Reads `stream` to its end (a read of 0 bytes) in reads of `size` bytes;
// the result of the read that ended it.
nsresult ReadToEnd(nsIInputStream* stream, std::string& out, uint32_t size = 4096);

// An output stream that keeps every byte written, like a socket that never
// pushes back.
class MemorySink final : public nsIOutputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM

  std::string bytes;
  uint32_t flushes = 0;

 private:
  ~MemorySink() = default;
};

#endif
