// What the AMF tests share: the component model for each test, a test of one
// object made through its contract ID, and the two ways bytes reach a reader.
#ifndef AMF_TEST_AMFTESTSUPPORT_H
#define AMF_TEST_AMFTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"

// The component model for each test, with the module loaded and its classes
// registered.
class ComponentModelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// A test of one object of the module, made through its contract ID before
// each test (the test fails when it cannot be made) and let go after it.
template <class Interface>
class OneObjectTest : public ComponentModelTest {
 protected:
  explicit OneObjectTest(const char* aContractID) : mContractID(aContractID) {}

  void SetUp() override {
    ComponentModelTest::SetUp();
    nsresult rv = NS_OK;
    mObject = do_CreateInstance(mContractID, &rv);
    ASSERT_EQ(NS_OK, rv);
    ASSERT_TRUE(mObject);
  }
  void TearDown() override {
    mObject = nullptr;
    ComponentModelTest::TearDown();
  }

  nsCOMPtr<Interface> mObject;

 private:
  const char* const mContractID;
};

// How a test's bytes are offered.
enum class Delivery {
  Buffered,     // a string stream: everything at once, with segment reads
  OneByteReads  // one byte per Read and no segment reads, like a slow socket
};

nsCOMPtr<nsIInputStream> MakeSource(const std::string& bytes, Delivery delivery);

// An output stream that keeps what it is given in a string, and refuses
// (NS_BASE_STREAM_CLOSED, taking nothing) any write that would take it past
// aLimit bytes: a peer that goes away part-way through.
class CaptureSink final : public nsIOutputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM

  explicit CaptureSink(size_t aLimit = SIZE_MAX) : mLimit(aLimit) {}
  const std::string& Bytes() const { return mBytes; }

 private:
  ~CaptureSink() = default;

  size_t mLimit;
  std::string mBytes;
};

// Hex text ("0A 0B 01") to bytes; spaces are ignored.
std::string Bytes(const char* hex);

// A reader's failure as the reader tests write it: "error <code>".
std::string ErrorText(nsresult rv);

// What a reader test expects of a value's bytes (hex text): the value's
// text, or an ErrorText.
struct ValueCase {
  const char* bytes;
  std::string expected;
};

#endif
