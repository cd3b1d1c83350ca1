// What the AMF tests share: the component model for each test, and the two
// ways bytes reach a reader.
#ifndef AMF_TEST_AMFTESTSUPPORT_H
#define AMF_TEST_AMFTESTSUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"

// The component model for each test, with the module loaded and its classes
// registered.
class ComponentModelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// How a test's bytes are offered.
enum class Delivery {
  Buffered,     // a string stream: everything at once, with segment reads
  OneByteReads  // one byte per Read and no segment reads, like a slow socket
};

nsCOMPtr<nsIInputStream> MakeSource(const std::string& bytes, Delivery delivery);

// Hex text ("0A 0B 01") to bytes; spaces are ignored.
std::string Bytes(const char* hex);

#endif
