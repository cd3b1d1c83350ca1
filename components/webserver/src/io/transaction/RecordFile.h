// An append-only file of records, each the bytes its writer hands in,
// preceded by their length, read back in the order they were written. A
// change of many steps keeps here what it would otherwise hold in memory
// per step until its commit: memory then stays one buffer whatever the
// number of steps.
//
// The file serves the process that writes it, for one change: it is never
// synced (a crash loses the change anyway, and its staging files with it)
// and never read after a restart. A record is written out once the buffer
// fills or at Flush, so a write failure (a full disk) may show at a later
// Append or at Flush; either fails the change. Reading stops at the count
// of records appended: a file that ends before it, or inside a record, is
// refused (NS_ERROR_FILE_CORRUPTED).
#ifndef IO_TRANSACTION_RECORDFILE_H
#define IO_TRANSACTION_RECORDFILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "nsString.h"

namespace vemto::webserver {

class RecordFile {
 public:
  // Makes the file `aPath` (native), which must not exist; no link is
  // followed.
  static nsresult Create(const nsACString& aPath, std::unique_ptr<RecordFile>& aFile);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  nsresult Append(std::string_view aRecord);
  // Writes out what the buffer holds.
  nsresult Flush();
  uint64_t Count() const { return mCount; }

  // Reads the records back from the first (Flush first).
  class Reader {
   public:
    explicit Reader(const RecordFile& aFile) : mFile(aFile) {}
    // The next record; `aEnd` once every record appended has been read.
    nsresult Next(std::string& aRecord, bool& aEnd);

   private:
    // Makes `aSize` bytes from mStart readable in mBuffer.
    nsresult Need(size_t aSize);

    const RecordFile& mFile;
    std::string mBuffer;
    size_t mStart = 0;
    uint64_t mOffset = 0;  // of the file, after what mBuffer holds
    uint64_t mRead = 0;
  };

  // A longer record is refused on either side: a damaged length never
  // makes the reader allocate at will.
  static constexpr uint32_t kLongestRecord = 1 << 20;

 private:
  explicit RecordFile(int aFd) : mFd(aFd) {}

  int mFd;
  std::string mBuffer;
  uint64_t mCount = 0;
  nsresult mFailure = NS_OK;  // of a write, kept: the file is short of it
};

}  // namespace vemto::webserver

#endif
