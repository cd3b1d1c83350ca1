// Writes into a file entry's file, and the free-space check before them.
#include <prio.h>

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
// The buffer between two streams of which neither moves segments.
constexpr uint32_t kCopyBufferSize = 0x8000;
constexpr int32_t kAppendFlags = PR_WRONLY | PR_CREATE_FILE | PR_SYNC;  // no truncation
constexpr int32_t kFilePermissions = 0644;

// The output of a ReadSegments copy, and the write failure that
// ReadSegments itself does not pass on.
struct SegmentSink {
  nsIOutputStream* output;
  nsresult failure = NS_OK;
};

nsresult WriteSegmentToSink(nsIInputStream*, void* aClosure, const char* aSegment, uint32_t,
                            uint32_t aCount, uint32_t* aWritten) {
  auto* sink = static_cast<SegmentSink*>(aClosure);
  *aWritten = 0;
  while (*aWritten < aCount) {
    uint32_t n = 0;
    nsresult rv = sink->output->Write(aSegment + *aWritten, aCount - *aWritten, &n);
    if (NS_SUCCEEDED(rv) && n == 0) rv = NS_ERROR_FAILURE;
    if (NS_FAILED(rv)) {
      sink->failure = rv;
      return rv;
    }
    *aWritten += n;
  }
  return NS_OK;
}

// Up to the end of `input`, into `output` at its current position, with
// the copy each side allows. A write that fails (a full disk) fails the
// copy: a short file is never reported as written.
nsresult CopyToEnd(nsIInputStream* aInput, nsIOutputStream* aOutput, uint64_t* aWritten) {
  nsCOMPtr<nsIOutputStream> buffered;
  nsStreamStep step;
  SegmentSink sink{aOutput};
  if (NS_OutputStreamIsBuffered(aOutput)) {
    step = [&](uint32_t max, uint32_t* moved) { return aOutput->WriteFrom(aInput, max, moved); };
  } else if (NS_InputStreamIsBuffered(aInput)) {
    step = [&](uint32_t max, uint32_t* moved) {
      nsresult rv = aInput->ReadSegments(WriteSegmentToSink, &sink, max, moved);
      return NS_FAILED(sink.failure) ? sink.failure : rv;
    };
  } else {
    nsresult rv = NS_NewBufferedOutputStream(getter_AddRefs(buffered), aOutput, kCopyBufferSize);
    NS_ENSURE_SUCCESS(rv, rv);
    step = [&](uint32_t max, uint32_t* moved) { return buffered->WriteFrom(aInput, max, moved); };
  }
  nsresult rv = NS_WorkWithStream(step, NS_STREAM_WHOLE, aWritten);
  NS_ENSURE_SUCCESS(rv, rv);
  if (buffered) {
    rv = buffered->Flush();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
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
    // No length to size the file with: a plain synchronous file stream.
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
