// Writes into a file entry's file, and the free-space check before them.
#include <prio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Log4Sequence.h"
#include "io/file/DiskSpaceQuery.h"
#include "io/file/nsWebserverFileIOEntry.h"
#include "io/file/nsWindowedFileOutputStream.h"
#include "mozilla/RefPtr.h"
#include "nsISeekableStream.h"
#include "vemto/StreamUtils.h"

namespace {

// What a write leaves free beyond the room its file takes.
constexpr uint64_t kSpareSpace = 0xFFFFF;
// Writes of unknown length reach the file in blocks of this size, as the
// windowed writes of known length do.
constexpr uint32_t kWriteBlockSize = nsWindowedFileStream::kWindowSize;
// No sync per write: the move that puts the staged file in place syncs it.
constexpr int32_t kAppendFlags = PR_WRONLY | PR_CREATE_FILE;  // no truncation
constexpr int32_t kFilePermissions = 0644;

// Gathers what an input hands out, in pieces of any size (a chunked body's
// chunks, a multipart part's reads), into blocks, so that the file gets
// large writes. Only what reached the file counts as written.
class BlockWriter {
 public:
  BlockWriter(nsIInputStream* aInput, nsIOutputStream* aOutput)
      : mInput(aInput), mOutput(aOutput), mSegments(NS_InputStreamIsBuffered(aInput)) {}

  nsresult Init() {
    mBlock.reset(new (std::nothrow) char[kWriteBlockSize]);
    return mBlock ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
  }

  // One step of the copy: what the input gives now, up to `aMax` bytes.
  nsresult Step(uint32_t aMax, uint32_t* aMoved) {
    *aMoved = 0;
    if (mSegments) {
      const nsresult read = mInput->ReadSegments(TakeSegment, this, aMax, aMoved);
      return NS_FAILED(mFailure) ? mFailure : read;
    }
    nsresult rv = MakeRoom();
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mInput->Read(mBlock.get() + mFill, std::min(aMax, kWriteBlockSize - mFill), aMoved);
    NS_ENSURE_SUCCESS(rv, rv);
    mFill += *aMoved;
    return NS_OK;
  }

  // Writes what is gathered; `Written` then counts it.
  nsresult Flush() {
    uint32_t done = 0;
    while (done < mFill) {
      uint32_t n = 0;
      nsresult rv = mOutput->Write(mBlock.get() + done, mFill - done, &n);
      if (NS_SUCCEEDED(rv) && n == 0) rv = NS_ERROR_FAILURE;
      mWritten += n;
      done += n;
      if (NS_FAILED(rv)) return rv;
    }
    mFill = 0;
    return NS_OK;
  }

  uint64_t Written() const { return mWritten; }

 private:
  nsresult MakeRoom() { return mFill < kWriteBlockSize ? NS_OK : Flush(); }

  static nsresult TakeSegment(nsIInputStream*, void* aClosure, const char* aSegment, uint32_t,
                              uint32_t aCount, uint32_t* aTaken) {
    auto* self = static_cast<BlockWriter*>(aClosure);
    *aTaken = 0;
    while (*aTaken < aCount) {
      nsresult rv = self->MakeRoom();
      if (NS_FAILED(rv)) {
        // ReadSegments does not pass a writer's failure on.
        self->mFailure = rv;
        return rv;
      }
      const uint32_t n = std::min(aCount - *aTaken, kWriteBlockSize - self->mFill);
      memcpy(self->mBlock.get() + self->mFill, aSegment + *aTaken, n);
      self->mFill += n;
      *aTaken += n;
    }
    return NS_OK;
  }

  nsIInputStream* mInput;
  nsIOutputStream* mOutput;
  const bool mSegments;  // the input hands out segments to copy from
  std::unique_ptr<char[]> mBlock;
  uint32_t mFill = 0;
  uint64_t mWritten = 0;
  nsresult mFailure = NS_OK;
};

// Up to the end of `input`, into `output` at its current position, in
// blocks. A write that fails (a full disk) fails the copy: a short file is
// never reported as written.
nsresult CopyToEnd(nsIInputStream* aInput, nsIOutputStream* aOutput, uint64_t* aWritten) {
  BlockWriter writer(aInput, aOutput);
  nsresult rv = writer.Init();
  NS_ENSURE_SUCCESS(rv, rv);
  uint64_t read = 0;
  rv = NS_WorkWithStream([&](uint32_t max, uint32_t* moved) { return writer.Step(max, moved); },
                         NS_STREAM_WHOLE, &read);
  if (NS_SUCCEEDED(rv)) rv = writer.Flush();
  *aWritten = writer.Written();
  return rv;
}

}  // namespace

NS_IMETHODIMP nsWebserverFileIOEntry::VerifySpaceAvailable(uint64_t aSize, bool* aEnough) {
  NS_ENSURE_ARG_POINTER(aEnough);
  if (mDelegate) return mDelegate->VerifySpaceAvailable(aSize, aEnough);
  Refresh();
  NS_ENSURE_TRUE(mBaseDirectory, NS_ERROR_FAILURE);
  nsCOMPtr<nsIFile> directory;
  nsresult rv = mBaseDirectory->Clone(getter_AddRefs(directory));
  NS_ENSURE_SUCCESS(rv, rv);

  int64_t diskSize = 0;
  uint32_t freeBlocks = 0;
  uint32_t totalBlocks = 0;
  uint32_t blockSize = 0;
  rv = vemto::webserver::QueryDiskSpace(directory, aSize, &diskSize, &freeBlocks, &totalBlocks,
                                        &blockSize);
  // Without the sizes nothing can be promised: the write fails rather than
  // going on unchecked.
  NS_ENSURE_SUCCESS(rv, rv);
  const uint64_t free = uint64_t(freeBlocks) * blockSize;
  *aEnough = diskSize >= 0 && uint64_t(diskSize) < free && free - uint64_t(diskSize) > kSpareSpace;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOEntry::Put(nsIInputStream* aData, uint64_t aOffset, uint64_t aLength,
                                          uint64_t* aWritten) {
  NS_ENSURE_ARG_POINTER(aWritten);
  Refresh();
  *aWritten = 0;
  if (aLength == 0) return NS_OK;
  NS_ENSURE_ARG_POINTER(aData);

  // Offsets in a file are signed 64-bit: the first byte and, for a known
  // length, the end must both be one.
  const bool toEnd = aLength == NS_STREAM_WHOLE;
  uint64_t end = 0;
  if (aOffset > uint64_t(INT64_MAX) ||
      (!toEnd && (__builtin_add_overflow(aOffset, aLength, &end) || end > uint64_t(INT64_MAX)))) {
    return NS_ERROR_INVALID_ARG;
  }

  if (!mWritable) {
    if (!mDelegate) return NS_ERROR_FAILURE;
    return mDelegate->Put(aData, aOffset, aLength, aWritten);
  }

  nsresult rv = CheckConfined();
  if (NS_FAILED(rv)) return rv;
  // Before anything is touched: a write refused for want of room changes
  // nothing.
  if (!toEnd) {
    bool enough = false;
    rv = VerifySpaceAvailable(aLength, &enough);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!enough) return NS_ERROR_FILE_DISK_FULL;
  }

  rv = MakeParents();
  if (NS_FAILED(rv)) return rv;
  rv = RemoveDeletionMarker();
  NS_ENSURE_SUCCESS(rv, rv);

  if (toEnd) {
    // No length to size the file with: a plain file stream.
    nsCOMPtr<nsIOutputStream> output;
    rv = NS_NewLocalFileOutputStream(getter_AddRefs(output), mFile, kAppendFlags, kFilePermissions,
                                     0);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(output, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    if (aOffset != 0) {
      rv = seekable->Seek(nsISeekableStream::NS_SEEK_SET, int64_t(aOffset));
      NS_ENSURE_SUCCESS(rv, rv);
    }
    rv = CopyToEnd(aData, output, aWritten);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = output->Flush();
    NS_ENSURE_SUCCESS(rv, rv);
    rv = output->Close();
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    // The file is sized once, then the input is read straight into the
    // stream's window. A longer file keeps its tail.
    RefPtr<nsWindowedFileOutputStream> output = new nsWindowedFileOutputStream(mFile);
    int64_t fileSize = 0;
    rv = mFile->GetFileSize(&fileSize);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(fileSize >= 0, NS_ERROR_FAILURE);
    if (end > uint64_t(fileSize)) {
      rv = output->Seek(nsISeekableStream::NS_SEEK_SET, int64_t(end));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = output->SetEOF();
      NS_ENSURE_SUCCESS(rv, rv);
    }
    rv = output->Seek(nsISeekableStream::NS_SEEK_SET, int64_t(aOffset));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = NS_WorkWithStream(
        [&](uint32_t max, uint32_t* moved) { return output->WriteFrom(aData, max, moved); },
        aLength, aWritten);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(*aWritten == aLength, NS_ERROR_FAILURE);
    rv = output->Flush();
    NS_ENSURE_SUCCESS(rv, rv);
    rv = output->Close();
    NS_ENSURE_SUCCESS(rv, rv);
  }

  mExists = true;
  mInfoStale = true;
  return NS_OK;
}
