/*
 * Supplies the tests with input streams, an output stream that can fail, and a component model
 * that is started and stopped around each test. MakeSource picks between a string stream and a
 * source that gives one byte per read, so the same bytes can be read in one go or piecemeal.
 * CaptureSink collects what a writer sends until its limit would be passed. Bytes turns hex text
 * into the strings that feed the sources and state the expected output.
 */
#include "AMFTestSupport.h"

#include <cctype>
#include <cstring>

#include "module/nsAMFModule.h"
#include "nsStreamUtils.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"

namespace {

// Makes short reads certain: a reader that takes one Read for a whole number gets one byte of it
// and fails its test.
class OneByteSource final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM

  explicit OneByteSource(std::string bytes) : mBytes(std::move(bytes)) {}

 private:
  ~OneByteSource() = default;

  std::string mBytes;
  size_t mOffset = 0;
};

NS_IMPL_ISUPPORTS(OneByteSource, nsIInputStream)

NS_IMETHODIMP OneByteSource::Close() { return NS_OK; }

// Reports everything left, although the next Read hands over one byte at most.
NS_IMETHODIMP OneByteSource::Available(uint64_t* aCount) {
  *aCount = mBytes.size() - mOffset;
  return NS_OK;
}

NS_IMETHODIMP OneByteSource::Read(char* aDest, uint32_t aCount, uint32_t* aRead) {
  *aRead = 0;
  // The end of the data is a success with a count of 0, which is how an nsIInputStream signals it.
  if (aCount == 0 || mOffset == mBytes.size()) return NS_OK;
  *aDest = mBytes[mOffset++];
  *aRead = 1;
  return NS_OK;
}

NS_IMETHODIMP OneByteSource::ReadSegments(nsWriteSegmentFun, void*, uint32_t, uint32_t* aRead) {
  *aRead = 0;
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP OneByteSource::IsNonBlocking(bool* aNonBlocking) {
  *aNonBlocking = false;
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(CaptureSink, nsIOutputStream)

NS_IMETHODIMP CaptureSink::Close() { return NS_OK; }

NS_IMETHODIMP CaptureSink::Flush() { return NS_OK; }

NS_IMETHODIMP CaptureSink::Write(const char* aData, uint32_t aCount, uint32_t* aWritten) {
  *aWritten = 0;
  // Subtracting avoids the overflow that size + aCount could have; mBytes never grows past mLimit,
  // so the difference cannot wrap. With a limit of 5 and 3 bytes held, a write of 3 is refused
  // whole.
  if (aCount > mLimit - mBytes.size()) return NS_BASE_STREAM_CLOSED;
  mBytes.append(aData, aCount);
  *aWritten = aCount;
  return NS_OK;
}

NS_IMETHODIMP CaptureSink::WriteFrom(nsIInputStream*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP CaptureSink::WriteSegments(nsReadSegmentFun, void*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP CaptureSink::IsNonBlocking(bool* aNonBlocking) {
  *aNonBlocking = false;
  return NS_OK;
}

void ComponentModelTest::SetUp() {
  ASSERT_EQ(NS_OK, vemto::core::Startup());
  ASSERT_EQ(NS_OK, vemto::amf::kModule.loadProc());
  ASSERT_EQ(NS_OK, vemto::core::RegisterModule(&vemto::amf::kModule));
}

void ComponentModelTest::TearDown() {
  // The model is shut down while the module it was given is still loaded.
  vemto::core::Shutdown();
  vemto::amf::kModule.unloadProc();
}

nsCOMPtr<nsIInputStream> MakeSource(const std::string& bytes, Delivery delivery) {
  nsCOMPtr<nsIInputStream> source;
  if (delivery == Delivery::OneByteReads) {
    source = new OneByteSource(bytes);
  } else {
    nsCString data(bytes.data(), uint32_t(bytes.size()));
    EXPECT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(source), data));
  }
  return source;
}

std::string ErrorText(nsresult rv) { return "error " + std::to_string(uint32_t(rv)); }

// Pairs up digits, with high at -1 while no first digit is waiting: "0A" stores 0, then pushes 0
// << 4 | 10. The text may hold hex digits and white space only, two digits to a byte; a digit left
// without a partner yields nothing.
std::string Bytes(const char* hex) {
  std::string out;
  int high = -1;
  for (const char* p = hex; *p; ++p) {
    if (isspace(static_cast<unsigned char>(*p))) continue;
    int digit = isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (tolower(*p) - 'a' + 10);
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(char(high << 4 | digit));
      high = -1;
    }
  }
  return out;
}
