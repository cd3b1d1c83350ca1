// The segment functions, segment-support tests and constructors declared in
// nsStreamUtils.h.
#include <algorithm>
#include <cstring>

#include "io/StreamFactories.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIBufferedInputStream.h"
#include "nsIBufferedOutputStream.h"
#include "nsIFile.h"
#include "nsIStringInputStream.h"
#include "nsMemory.h"
#include "nsStreamUtils.h"

namespace {

// Records in the bool behind aClosure that the stream reached its writer, then fails so that the
// probe consumes no bytes.
nsresult RefuseSegment(nsIInputStream*, void* aClosure, const char*, uint32_t, uint32_t,
                       uint32_t* aWriteCount) {
  *static_cast<bool*>(aClosure) = true;
  *aWriteCount = 0;
  return NS_ERROR_ABORT;  // only looking: take nothing
}

// The output side of the same probe: it is handed room to fill, notes the call in the bool and
// puts nothing in.
nsresult GiveNothing(nsIOutputStream*, void* aClosure, char*, uint32_t, uint32_t,
                     uint32_t* aReadCount) {
  *static_cast<bool*>(aClosure) = true;
  *aReadCount = 0;
  return NS_ERROR_ABORT;
}

}  // namespace

// Known kinds are recognised by interface first; other streams are probed with a one-byte
// ReadSegments whose writer refuses the byte. A null stream gives false.
bool NS_InputStreamIsBuffered(nsIInputStream* aStream) {
  if (!aStream) return false;
  nsCOMPtr<nsIBufferedInputStream> buffered = do_QueryInterface(aStream);
  if (buffered) return true;
  nsCOMPtr<nsIStringInputStream> string = do_QueryInterface(aStream);
  if (string) return true;
  // A blocking pipe end would wait in the probe below for data that may never
  // come; the platform's asynchronous streams all hand out segments.
  nsCOMPtr<nsIAsyncInputStream> async = do_QueryInterface(aStream);
  if (async) return true;
  bool called = false;
  uint32_t n = 0;
  nsresult rv = aStream->ReadSegments(RefuseSegment, &called, 1, &n);
  // A stream with nothing to offer may return without calling the writer, so whatever it returns
  // counts as support, failures included, unless it is NS_ERROR_NOT_IMPLEMENTED.
  return called || rv != NS_ERROR_NOT_IMPLEMENTED;
}

bool NS_OutputStreamIsBuffered(nsIOutputStream* aStream) {
  if (!aStream) return false;
  nsCOMPtr<nsIBufferedOutputStream> buffered = do_QueryInterface(aStream);
  if (buffered) return true;
  // As on the input side, asynchronous streams are accepted before the probe, so WriteSegments is
  // not called on them.
  nsCOMPtr<nsIAsyncOutputStream> async = do_QueryInterface(aStream);
  if (async) return true;
  bool called = false;
  uint32_t n = 0;
  nsresult rv = aStream->WriteSegments(GiveNothing, &called, 1, &n);
  return called || rv != NS_ERROR_NOT_IMPLEMENTED;
}

// aClosure is the start of a buffer with room for the whole read, not just this segment. aToOffset
// counts the bytes delivered earlier in the same call, so segments of 100 and 50 bytes land at
// offsets 0 and 100.
nsresult NS_CopySegmentToBuffer(nsIInputStream*, void* aClosure, const char* aFromSegment,
                                uint32_t aToOffset, uint32_t aCount, uint32_t* aWriteCount) {
  memcpy(static_cast<char*>(aClosure) + aToOffset, aFromSegment, aCount);
  *aWriteCount = aCount;
  return NS_OK;
}

// aClosure is a plain nsIOutputStream pointer, so the caller must keep the sink alive during the
// call. The loop is there because Write may take only part of what it is given.
nsresult NS_CopySegmentToStream(nsIInputStream*, void* aClosure, const char* aFromSegment, uint32_t,
                                uint32_t aCount, uint32_t* aWriteCount) {
  auto* sink = static_cast<nsIOutputStream*>(aClosure);
  *aWriteCount = 0;
  while (*aWriteCount < aCount) {
    uint32_t n = 0;
    nsresult rv = sink->Write(aFromSegment + *aWriteCount, aCount - *aWriteCount, &n);
    // Once some bytes are in the sink the failure is reported as success with the partial count.
    // With 10 bytes offered and 6 written before the error, the source moves on by 6; an error
    // would make a source such as nsStringInputStream stay put and offer those 6 again.
    if (NS_FAILED(rv)) return *aWriteCount > 0 ? NS_OK : rv;
    // A sink that succeeds without taking a byte would keep this loop running forever.
    if (n == 0) break;
    *aWriteCount += n;
  }
  return NS_OK;
}

// Claims the whole segment as taken, which makes the source skip it. The closure is not used and
// may be null.
nsresult NS_DiscardSegment(nsIInputStream*, void*, const char*, uint32_t, uint32_t aCount,
                           uint32_t* aWriteCount) {
  *aWriteCount = aCount;
  return NS_OK;
}

// Replaces aResult with at most aCount bytes. Coming up short is not an error, so callers that
// need an exact number must check the length. On a real failure the bytes read so far stay in
// aResult.
nsresult NS_ReadInputStreamToString(nsIInputStream* aStream, nsACString& aResult, uint32_t aCount) {
  if (!aStream) return NS_ERROR_NULL_POINTER;
  aResult.Truncate();
  char chunk[4096];
  uint64_t total = 0;
  while (total < aCount) {
    // The last request is trimmed so that no byte beyond aCount is consumed: for 5000 bytes the
    // requests are 4096 and then 904, if each is filled.
    uint32_t ask = uint32_t(std::min<uint64_t>(sizeof chunk, aCount - total));
    uint32_t n = 0;
    nsresult rv = aStream->Read(chunk, ask, &n);
    // Both codes end the read normally, so from a non-blocking stream the caller gets what was
    // there and cannot tell "no more yet" from the end.
    if (rv == NS_BASE_STREAM_WOULD_BLOCK || rv == NS_BASE_STREAM_CLOSED) break;
    if (NS_FAILED(rv)) return rv;
    if (n == 0) break;
    aResult.Append(chunk, n);
    total += n;
  }
  return NS_OK;
}

// aMode decides who owns aData afterwards. aResult is written only on success, when it receives a
// reference the caller must release.
nsresult NS_NewByteInputStream(nsIInputStream** aResult, const char* aData, int32_t aLength,
                               nsAssignmentType aMode) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIStringInputStream> stream = vemto::core::NewStringInputStream();
  nsresult rv;
  switch (aMode) {
    case NS_ASSIGNMENT_COPY:
      rv = stream->SetData(aData, aLength);
      break;
    case NS_ASSIGNMENT_ADOPT:
      // The stream frees an adopted buffer with NS_Free, so it must come from the matching
      // allocator. If the length is refused, the buffer was not taken over and still belongs to
      // the caller.
      rv = stream->AdoptData(const_cast<char*>(aData), aLength);
      break;
    default:
      // Every other mode shares: the bytes are read in place and must outlive their use by the
      // stream.
      rv = stream->ShareData(aData, aLength);
      break;
  }
  if (NS_FAILED(rv)) return rv;
  *aResult = stream.forget().take();
  return NS_OK;
}

nsresult NS_NewCStringInputStream(nsIInputStream** aResult, const nsACString& aData) {
  // The length travels on as an int32_t, where a larger one would turn negative and be taken for a
  // special value or refused.
  if (aData.Length() > uint32_t(INT32_MAX)) return NS_ERROR_OUT_OF_MEMORY;
  return NS_NewByteInputStream(aResult, aData.BeginReading(), int32_t(aData.Length()),
                               NS_ASSIGNMENT_COPY);
}

// aSource is not checked here; Init judges it together with the size, and its error is returned
// with aResult untouched.
nsresult NS_NewBufferedInputStream(nsIInputStream** aResult, nsIInputStream* aSource,
                                   uint32_t aBufferSize) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIBufferedInputStream> stream = vemto::core::NewBufferedInputStream();
  nsresult rv = stream->Init(aSource, aBufferSize);
  if (NS_FAILED(rv)) return rv;
  *aResult = stream.forget().take();
  return NS_OK;
}

nsresult NS_NewBufferedOutputStream(nsIOutputStream** aResult, nsIOutputStream* aSink,
                                    uint32_t aBufferSize) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIBufferedOutputStream> stream = vemto::core::NewBufferedOutputStream();
  nsresult rv = stream->Init(aSink, aBufferSize);
  if (NS_FAILED(rv)) return rv;
  *aResult = stream.forget().take();
  return NS_OK;
}

nsresult NS_NewStorageStream(uint32_t aSegmentSize, uint32_t aMaxSize, nsIStorageStream** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIStorageStream> storage = vemto::core::NewStorageStream();
  nsresult rv = storage->Init(aSegmentSize, aMaxSize);
  if (NS_FAILED(rv)) return rv;
  // The out pointer has the very type of the smart pointer, so forget can fill it directly; the
  // other constructors return a base interface and go through take.
  storage.forget(aResult);
  return NS_OK;
}

// The file, flags and permissions go to Init unchanged. If it fails, the new stream is released
// and aResult is not written.
nsresult NS_NewLocalFileInputStream(nsIInputStream** aResult, nsIFile* aFile, int32_t aIoFlags,
                                    int32_t aPerm, int32_t aBehaviorFlags) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIFileInputStream> stream = vemto::core::NewFileInputStream();
  nsresult rv = stream->Init(aFile, aIoFlags, aPerm, aBehaviorFlags);
  if (NS_FAILED(rv)) return rv;
  *aResult = stream.forget().take();
  return NS_OK;
}

nsresult NS_NewLocalFileOutputStream(nsIOutputStream** aResult, nsIFile* aFile, int32_t aIoFlags,
                                     int32_t aPerm, int32_t aBehaviorFlags) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIFileOutputStream> stream = vemto::core::NewFileOutputStream();
  nsresult rv = stream->Init(aFile, aIoFlags, aPerm, aBehaviorFlags);
  if (NS_FAILED(rv)) return rv;
  *aResult = stream.forget().take();
  return NS_OK;
}
