// Outside bytes as a chunked request body on a connection: reading it ends
// on every input, yields no more bytes than arrived, and a body that ends in
// order leaves everything after its last chunk in the connection.
#include <algorithm>
#include <vector>

#include "FuzzEnvironment.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsStreamUtils.h"
#include "streams/nsHttpdBufferedInputStream.h"
#include "streams/nsHttpdChunkedInputStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureComponentModel();
  if (size == 0) return 0;
  // The first byte picks the readers' read size, so that reads end inside
  // chunks as well as at their ends.
  const uint32_t readSize = 1 + data[0];
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;

  nsCOMPtr<nsIInputStream> socket;
  if (NS_FAILED(NS_NewByteInputStream(getter_AddRefs(socket), bytes, int32_t(length)))) return 0;
  RefPtr<nsHttpdBufferedInputStream> connection = new nsHttpdBufferedInputStream();
  if (NS_FAILED(connection->Init(socket, 4096))) return 0;
  connection->DisableBuffering();
  RefPtr<nsHttpdChunkedInputStream> body = new nsHttpdChunkedInputStream(connection);

  std::vector<char> buffer(readSize);
  size_t total = 0;
  nsresult rv = NS_OK;
  for (bool segments = false;; segments = !segments) {
    uint32_t read = 0;
    rv = segments ? body->ReadSegments(NS_CopySegmentToBuffer, buffer.data(), readSize, &read)
                  : body->Read(buffer.data(), readSize, &read);
    if (NS_FAILED(rv) || read == 0) break;
    FuzzCheck(read <= readSize, "a read stays within its count");
    total += read;
    FuzzCheck(total <= length, "no more body bytes than arrived");
  }
  if (NS_SUCCEEDED(rv)) {
    uint64_t left = 0;
    connection->Available(&left);
    const size_t taken = length - size_t(left);
    FuzzCheck(taken >= 5 && std::equal(bytes + taken - 4, bytes + taken, "\r\n\r\n"),
              "a body that ended in order ends with an empty line");
  }
  return 0;
}
