// Outside bytes as a zip archive: opening fails cleanly or gives members
// that can be listed, looked up, tested and read without a crash, within
// the reader's limits.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "FuzzEnvironment.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIStringEnumerator.h"
#include "nsIZipReader.h"
#include "nsLocalFile.h"
#include "nsString.h"

namespace {

// The reader opens files: each input goes through one scratch file of this
// process, removed at exit.
const std::string& ScratchPath() {
  static const std::string path = [] {
    std::string pattern = "/tmp/vemto-zip-fuzz-XXXXXX";
    int fd = mkstemp(pattern.data());
    FuzzCheck(fd >= 0, "a scratch file can be made");
    close(fd);
    static std::string removed = pattern;
    std::atexit([] { unlink(removed.c_str()); });
    return pattern;
  }();
  return path;
}

bool WriteScratch(const uint8_t* data, size_t size) {
  int fd = open(ScratchPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  return close(fd) == 0 && ok;
}

// Reads a member, at most 1 MiB of it: the reader bounds what a member may
// claim, the fuzzer only needs the inflating to run.
void ReadSome(nsIInputStream* stream) {
  char buffer[16384];
  for (size_t total = 0; total < (1u << 20);) {
    uint32_t got = 0;
    if (NS_FAILED(stream->Read(buffer, sizeof buffer, &got)) || got == 0) return;
    total += got;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureComponentModel();
  if (!WriteScratch(data, size)) return 0;
  nsCOMPtr<nsIFile> file;
  if (NS_FAILED(NS_NewNativeLocalFile(nsDependentCString(ScratchPath().c_str()), false,
                                      getter_AddRefs(file))))
    return 0;
  nsCOMPtr<nsIZipReader> reader = do_CreateInstance("@mozilla.org/libjar/zip-reader;1");
  FuzzCheck(reader != nullptr, "the zip reader exists");
  if (NS_FAILED(reader->Open(file))) return 0;
  nsCOMPtr<nsIUTF8StringEnumerator> names;
  if (NS_SUCCEEDED(reader->FindEntries(""_ns, getter_AddRefs(names))) && names) {
    bool more = false;
    while (NS_SUCCEEDED(names->HasMore(&more)) && more) {
      nsAutoCString name;
      if (NS_FAILED(names->GetNext(name))) break;
      bool has = false;
      FuzzCheck(NS_SUCCEEDED(reader->HasEntry(name, &has)) && has, "a listed member is found");
      nsCOMPtr<nsIZipEntry> entry;
      reader->GetEntry(name, getter_AddRefs(entry));
      reader->Test(name);
      nsCOMPtr<nsIInputStream> stream;
      if (NS_SUCCEEDED(reader->GetInputStream(name, getter_AddRefs(stream))) && stream)
        ReadSome(stream);
    }
  }
  nsCOMPtr<nsIUTF8StringEnumerator> matched;
  reader->FindEntries("*.[a-z]?[!0-9]"_ns, getter_AddRefs(matched));
  reader->Close();
  return 0;
}
