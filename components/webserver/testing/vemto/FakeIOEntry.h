// A storage entry for the tests of what uses entries (responses, export
// archives, the storage's wrapper entries). What a test gives it (path,
// kind, size, time, contents) it answers; every other operation is recorded
// in `calls` and answers `answer`, with recognisable outputs when that is
// NS_OK (a null temporary folder, writable, enough space only for 42 bytes,
// offset plus length written).
#ifndef VEMTO_FAKEIOENTRY_H
#define VEMTO_FAKEIOENTRY_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nsIWebserverIOEntry.h"

namespace vemto::test {

class FakeIOEntry final : public nsIWebserverIOEntry {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERIOENTRY

  FakeIOEntry() = default;
  // A file entry at `path` (a directory when it ends with "/") whose input
  // reads `contents`; `size` is what it reports.
  FakeIOEntry(std::u16string path, std::string contents, uint64_t size);

  nsresult answer = NS_ERROR_NOT_IMPLEMENTED;
  std::vector<std::string> calls;

  std::optional<std::u16string> path;
  std::optional<bool> directory;
  std::optional<uint64_t> size;
  std::optional<int64_t> lastModified;
  std::optional<std::string> contents;
  nsresult inputFailure = NS_OK;  // GetInput fails with it

 private:
  ~FakeIOEntry() = default;
  nsresult Record(const char* name, const std::function<void()>& fillOutputs = {});
};

}  // namespace vemto::test

#endif
