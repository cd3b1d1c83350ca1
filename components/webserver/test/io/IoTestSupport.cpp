#include "IoTestSupport.h"

#include "nsLocalFile.h"
#include "nsStreamUtils.h"

nsCOMPtr<nsIFile> IoTest::FileOf(const std::string& name) const {
  nsCOMPtr<nsIFile> file;
  EXPECT_EQ(NS_OK,
            NS_NewNativeLocalFile(nsCString(PathOf(name).c_str()), false, getter_AddRefs(file)));
  return file;
}

PRFileInfo64 InfoOf(PRFileType type, int64_t size, PRTime created, PRTime modified) {
  PRFileInfo64 info{};
  info.type = type;
  info.size = size;
  info.creationTime = created;
  info.modifyTime = modified;
  return info;
}

std::string Bytes(size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  uint32_t state = 0x9E3779B9u ^ seed;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = char(state >> 24);
  }
  return bytes;
}

nsCOMPtr<nsIInputStream> StreamOf(const std::string& bytes) {
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(stream),
                                            nsCString(bytes.data(), bytes.size())));
  return stream;
}
