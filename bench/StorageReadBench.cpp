// Reading a 64 MiB file through a storage file entry's input stream, beside
// plain read(2) of the same file into a buffer of the same size. After the
// first pass the file is in the page cache, so both measure the copy out of
// it and what each adds on top. The entry's stream should reach at least
// 80 % of the plain rate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/file/nsWebserverFileIOEntry.h"
#include "io/nsWebserverFileIOProvider.h"
#include "mozilla/RefPtr.h"
#include "nsLocalFile.h"
#include "nsStreamUtils.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileSize = 64 * 1024 * 1024;

// The file, written once for every benchmark of the run.
class BenchFile {
 public:
  BenchFile() {
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error) return;
    std::string pattern = (temporary / "storage-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    mDirectory = pattern;
    std::string chunk(1024 * 1024, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 131 + 7);
    std::ofstream out(Path(), std::ios::binary);
    for (size_t written = 0; written < kFileSize; written += chunk.size()) out << chunk;
  }
  ~BenchFile() {
    std::error_code error;
    if (!mDirectory.empty()) fs::remove_all(mDirectory, error);
  }
  bool Ready() const {
    std::error_code error;
    return !mDirectory.empty() && fs::file_size(Path(), error) == kFileSize && !error;
  }
  std::string Path() const { return mDirectory + "/content.bin"; }

 private:
  std::string mDirectory;
};

BenchFile& File() {
  static BenchFile file;
  return file;
}

// The entry as the storage makes it for a read.
RefPtr<nsWebserverFileIOEntry> EntryOf(const std::string& path) {
  nsCOMPtr<nsIFile> file;
  if (NS_FAILED(NS_NewNativeLocalFile(nsCString(path.c_str()), false, getter_AddRefs(file)))) {
    return nullptr;
  }
  PRFileInfo64 info;
  bool exists = false;
  if (NS_FAILED(nsWebserverFileIOProvider::OpenFileInfo64(file, info, exists)) || !exists) {
    return nullptr;
  }
  return new nsWebserverFileIOEntry(u"/content.bin"_ns, true, false, nullptr, nullptr, nullptr,
                                    file, info, false, nullptr);
}

void BM_PlainRead(benchmark::State& state) {
  if (!File().Ready()) return state.SkipWithError("no file");
  std::vector<char> buffer(size_t(state.range(0)));
  for (auto _ : state) {
    int fd = open(File().Path().c_str(), O_RDONLY);
    size_t total = 0;
    ssize_t n = 0;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) total += size_t(n);
    close(fd);
    if (total != kFileSize) return state.SkipWithError("short read");
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}

// Reads the whole file through the entry's input, once per iteration, with
// `readOnce` (a call of the stream that moves up to a buffer's worth).
template <class ReadOnce>
void ReadThroughEntry(benchmark::State& state, ReadOnce readOnce) {
  RefPtr<nsWebserverFileIOEntry> entry = File().Ready() ? EntryOf(File().Path()) : nullptr;
  if (!entry) return state.SkipWithError("no entry");
  std::vector<char> buffer(size_t(state.range(0)));
  for (auto _ : state) {
    nsCOMPtr<nsIInputStream> input;
    if (NS_FAILED(entry->GetInput(getter_AddRefs(input)))) return state.SkipWithError("no input");
    size_t total = 0;
    uint32_t n = 0;
    while (NS_SUCCEEDED(readOnce(input, buffer, &n)) && n > 0) total += n;
    if (total != kFileSize) return state.SkipWithError("short read");
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}

void BM_EntryInputRead(benchmark::State& state) {
  ReadThroughEntry(state, [](nsIInputStream* input, std::vector<char>& buffer, uint32_t* n) {
    return input->Read(buffer.data(), uint32_t(buffer.size()), n);
  });
}

// As the response writer takes a body: segment by segment, each copied on.
void BM_EntryInputReadSegments(benchmark::State& state) {
  ReadThroughEntry(state, [](nsIInputStream* input, std::vector<char>& buffer, uint32_t* n) {
    return input->ReadSegments(NS_CopySegmentToBuffer, buffer.data(), uint32_t(buffer.size()), n);
  });
}

BENCHMARK(BM_PlainRead)->Arg(64 * 1024)->Arg(256 * 1024)->UseRealTime();
BENCHMARK(BM_EntryInputRead)->Arg(64 * 1024)->Arg(256 * 1024)->UseRealTime();
BENCHMARK(BM_EntryInputReadSegments)->Arg(64 * 1024)->Arg(256 * 1024)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
