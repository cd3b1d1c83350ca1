/*
 * Gathers length-prefixed records in a buffer, writes them to a descriptor in large pieces and
 * reads them back in order. Append counts a record when it is buffered, and Reader::Next stops at
 * that count, not at the file's end. Flush must therefore come before reading. Readers keep their
 * own offset and use pread, so they share no file position.
 */
#include "io/transaction/RecordFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vemto/NSPRErrors.h"

namespace vemto::webserver {

namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr size_t kLengthSize = sizeof(uint32_t);

nsresult LastError() {
  // Reads errno, so it must come right after the failed call. The fallback keeps a failure from
  // being returned as a success.
  const nsresult rv = NSResultFromErrno(errno);
  return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
}

}  // namespace

nsresult RecordFile::Create(const nsACString& aPath, std::unique_ptr<RecordFile>& aFile) {
  const int fd = ::open(PromiseFlatCString(aPath).get(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return LastError();
  aFile.reset(new RecordFile(fd));
  return NS_OK;
}

RecordFile::~RecordFile() { (void)::close(mFd); }

nsresult RecordFile::Append(std::string_view aRecord) {
  NS_ENSURE_TRUE(aRecord.size() <= kLongestRecord, NS_ERROR_INVALID_ARG);
  NS_ENSURE_SUCCESS(mFailure, mFailure);
  const uint32_t length = uint32_t(aRecord.size());
  mBuffer.append(reinterpret_cast<const char*>(&length), kLengthSize);
  mBuffer.append(aRecord);
  // Counted before the write: if Flush fails, the file is short of the count and a reader reports
  // corruption instead of an early end.
  ++mCount;
  return mBuffer.size() >= kBufferSize ? Flush() : NS_OK;
}

nsresult RecordFile::Flush() {
  NS_ENSURE_SUCCESS(mFailure, mFailure);
  size_t done = 0;
  while (done < mBuffer.size()) {
    // A write may take only part of the buffer; done marks where the next one goes on.
    const ssize_t n = ::write(mFd, mBuffer.data() + done, mBuffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Nothing more is written after a failure: the records would no
      // longer follow one another.
      mFailure = n < 0 ? LastError() : NS_ERROR_FILE_NO_DEVICE_SPACE;
      return mFailure;
    }
    done += size_t(n);
  }
  mBuffer.clear();
  return NS_OK;
}

nsresult RecordFile::Reader::Need(size_t aSize) {
  if (mBuffer.size() - mStart >= aSize) return NS_OK;
  // Drops the records already read, so the buffer does not grow with the file. Positions in
  // mBuffer taken before this call no longer hold.
  mBuffer.erase(0, mStart);
  mStart = 0;
  while (mBuffer.size() < aSize) {
    const size_t had = mBuffer.size();
    // Reads ahead by at least 64 KiB, or by the whole gap if larger: with 10 bytes held and
    // 100,000 needed it asks for 99,990.
    mBuffer.resize(had + std::max(kBufferSize, aSize - had));
    const ssize_t n =
        ::pread(mFile.mFd, mBuffer.data() + had, mBuffer.size() - had, off_t(mOffset));
    if (n < 0 && errno == EINTR) {
      mBuffer.resize(had);
      continue;
    }
    if (n < 0) {
      mBuffer.resize(had);
      return LastError();
    }
    mBuffer.resize(had + size_t(n));
    mOffset += uint64_t(n);
    // The file ends inside the record: it is short of what was appended.
    if (n == 0) return NS_ERROR_FILE_CORRUPTED;
  }
  return NS_OK;
}

nsresult RecordFile::Reader::Next(std::string& aRecord, bool& aEnd) {
  aEnd = mRead == mFile.mCount;
  if (aEnd) return NS_OK;
  nsresult rv = Need(kLengthSize);
  NS_ENSURE_SUCCESS(rv, rv);
  uint32_t length = 0;
  std::memcpy(&length, mBuffer.data() + mStart, kLengthSize);
  if (length > kLongestRecord) return NS_ERROR_FILE_CORRUPTED;
  // mStart still points at the length, so the request covers both; it advances only once the
  // record is copied out.
  rv = Need(kLengthSize + length);
  NS_ENSURE_SUCCESS(rv, rv);
  aRecord.assign(mBuffer, mStart + kLengthSize, length);
  mStart += kLengthSize + length;
  ++mRead;
  return NS_OK;
}

}  // namespace vemto::webserver
