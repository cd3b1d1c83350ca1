// Outside bytes as a multipart form: the first line is a header value whose
// parameters are tokenized (its "boundary" is used when there is one), the
// rest the body, read part by part. Reading ends on every input, no part
// holds the delimiter, and the parts never hold more bytes than the body.
#include <string>
#include <string_view>

#include "FuzzEnvironment.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsStreamUtils.h"
#include "post/MultipartReader.h"
#include "vemto/HeaderParameters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureComponentModel();
  if (size == 0) return 0;
  const uint32_t readSize = 1 + data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t lineEnd = input.find('\n');
  const std::string_view line = input.substr(0, lineEnd);
  const std::string_view body = lineEnd == std::string_view::npos ? "" : input.substr(lineEnd + 1);

  std::string boundary = "b";
  if (const auto value = vemto::net::ParseHeaderParameters(line)) {
    const std::string* given = vemto::net::FindParameter(*value, "boundary");
    if (given && !given->empty() && given->size() <= nsHttpdMultipartStream::kMaxBoundary)
      boundary = *given;
  }
  const std::string delimiter = "\r\n--" + boundary;

  nsCOMPtr<nsIInputStream> source;
  if (NS_FAILED(NS_NewByteInputStream(getter_AddRefs(source), body.data(), int32_t(body.size()))))
    return 0;
  RefPtr<nsHttpdMultipartStream> parts = new nsHttpdMultipartStream(source, boundary);
  size_t total = 0;
  std::string buffer(readSize, '\0');
  while (NS_SUCCEEDED(parts->Next()) && !parts->Finished()) {
    std::string part;
    for (;;) {
      uint32_t read = 0;
      if (NS_FAILED(parts->Read(buffer.data(), readSize, &read)) || read == 0) break;
      FuzzCheck(read <= readSize, "a read stays within its count");
      part.append(buffer.data(), read);
    }
    FuzzCheck(part.find(delimiter) == std::string::npos, "no part holds the delimiter");
    total += part.size();
    FuzzCheck(total <= body.size(), "no more part bytes than the body has");
  }
  return 0;
}
