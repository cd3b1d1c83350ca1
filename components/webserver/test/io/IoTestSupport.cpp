/*
 * Supplies the file objects, entries, streams and flattened listings that the storage tests
 * compare. EntryOf builds its entry from what OpenFileInfo64 reads at that moment, so a file has
 * to be in place before the call; StreamOf and ReadAll carry bytes into and out of streams, and
 * ListingOf uses up an enumerator to fill a map. Failed calls are recorded without stopping the
 * test.
 */
#include "IoTestSupport.h"

#include "io/nsWebserverFileIOProvider.h"
#include "nsIProperty.h"
#include "nsISupportsPrimitives.h"
#include "nsIVariant.h"
#include "nsLocalFile.h"
#include "nsStreamUtils.h"

nsCOMPtr<nsIFile> IoTest::FileOf(const std::string& name) const {
  nsCOMPtr<nsIFile> file;
  EXPECT_EQ(NS_OK,
            NS_NewNativeLocalFile(nsCString(PathOf(name).c_str()), false, getter_AddRefs(file)));
  return file;
}

// A missing file still gives an entry, made with exists false. The name is appended as ASCII.
RefPtr<nsWebserverFileIOEntry> IoTest::EntryOf(const std::string& name, EntryOptions options) {
  nsCOMPtr<nsIFile> file = FileOf(name);
  nsCOMPtr<nsIFile> base = FileOf("");
  PRFileInfo64 info;
  bool exists = false;
  EXPECT_EQ(NS_OK, nsWebserverFileIOProvider::OpenFileInfo64(file, info, exists));
  nsString path;
  path.AppendASCII(("/" + name).c_str());
  return new nsWebserverFileIOEntry(path, exists, options.hasVariants, options.delegate, base, base,
                                    file, info, options.writable, nullptr);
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
    // Unsigned arithmetic wraps at 32 bits, and the top byte is taken because the low bits of such
    // a generator repeat quickly. The same seed gives the same bytes.
    state = state * 1664525u + 1013904223u;
    byte = char(state >> 24);
  }
  return bytes;
}

nsCOMPtr<nsIInputStream> StreamOf(const std::string& bytes) {
  nsCOMPtr<nsIInputStream> stream;
  // The explicit length keeps zero bytes inside the data from cutting it short.
  EXPECT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(stream),
                                            nsCString(bytes.data(), bytes.size())));
  return stream;
}

std::string ReadAll(nsIInputStream* stream) {
  std::string bytes;
  char buffer[4096];
  uint32_t read = 0;
  // A read of zero bytes marks the end, not a short read: 5000 bytes can arrive as 4096, 904 and
  // 0.
  do {
    nsresult rv = stream->Read(buffer, sizeof buffer, &read);
    EXPECT_EQ(NS_OK, rv);
    if (NS_FAILED(rv)) break;
    bytes.append(buffer, read);
  } while (read > 0);
  return bytes;
}

std::map<std::string, std::string> ListingOf(nsISimpleEnumerator* names) {
  std::map<std::string, std::string> result;
  bool more = false;
  while (NS_SUCCEEDED(names->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    EXPECT_EQ(NS_OK, names->GetNext(getter_AddRefs(item)));
    nsString name;
    nsString path;
    if (nsCOMPtr<nsISupportsString> text = do_QueryInterface(item)) {
      EXPECT_EQ(NS_OK, text->GetData(name));
    } else if (nsCOMPtr<nsIProperty> property = do_QueryInterface(item)) {
      EXPECT_EQ(NS_OK, property->GetName(name));
      nsCOMPtr<nsIVariant> value;
      EXPECT_EQ(NS_OK, property->GetValue(getter_AddRefs(value)));
      nsCOMPtr<nsISupports> held;
      EXPECT_EQ(NS_OK, value->GetAsISupports(getter_AddRefs(held)));
      nsCOMPtr<nsIWebserverIOEntry> entry = do_QueryInterface(held);
      EXPECT_TRUE(entry);
      if (entry) {
        EXPECT_EQ(NS_OK, entry->GetPath(path));
      }
    } else {
      ADD_FAILURE() << "an item that is neither a name nor a property";
    }
    // The map sorts the names and merges equal ones, so a listing's order and duplicates can't be
    // seen in the result.
    result[NS_ConvertUTF16toUTF8(name).get()] = NS_ConvertUTF16toUTF8(path).get();
  }
  return result;
}
