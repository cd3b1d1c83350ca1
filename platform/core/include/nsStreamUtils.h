// Helpers around the stream interfaces: segment functions for ReadSegments
// and WriteSegments, tests for segment support, readers into strings, and
// constructors of the platform's stream kinds (usable before Startup too).
#ifndef VEMTO_NSSTREAMUTILS_H
#define VEMTO_NSSTREAMUTILS_H

#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsString.h"

class nsIFile;
class nsIStorageStream;

// Whether the stream hands out segments (ReadSegments / WriteSegments work),
// so a copy can go through them without a buffer of its own.
bool NS_InputStreamIsBuffered(nsIInputStream* stream);
bool NS_OutputStreamIsBuffered(nsIOutputStream* stream);

// Segment writers for ReadSegments. NS_CopySegmentToBuffer: the closure is a
// char* buffer; the segment goes to buffer + aToOffset.
nsresult NS_CopySegmentToBuffer(nsIInputStream* aInStream, void* aClosure, const char* aFromSegment,
                                uint32_t aToOffset, uint32_t aCount, uint32_t* aWriteCount);
// The closure is an nsIOutputStream*; the whole segment is written to it
// (a short write is retried; a failure ends the copy).
nsresult NS_CopySegmentToStream(nsIInputStream* aInStream, void* aClosure, const char* aFromSegment,
                                uint32_t aToOffset, uint32_t aCount, uint32_t* aWriteCount);
// Takes every byte and keeps none (skipping input).
nsresult NS_DiscardSegment(nsIInputStream* aInStream, void* aClosure, const char* aFromSegment,
                           uint32_t aToOffset, uint32_t aCount, uint32_t* aWriteCount);

// Reads up to `count` bytes (UINT32_MAX: to the end) into `result`, which
// then holds exactly what was read. A non-blocking stream that would block
// ends the read with what it has.
nsresult NS_ReadInputStreamToString(nsIInputStream* stream, nsACString& result, uint32_t count);

enum nsAssignmentType {
  NS_ASSIGNMENT_COPY,    // the stream keeps its own copy
  NS_ASSIGNMENT_DEPEND,  // the stream reads the caller's bytes in place
  NS_ASSIGNMENT_ADOPT    // the stream takes over an NS_Alloc'ed buffer
};

// String input streams ("@mozilla.org/io/string-input-stream;1").
nsresult NS_NewCStringInputStream(nsIInputStream** result, const nsACString& data);
// len -1: up to the terminating NUL.
nsresult NS_NewByteInputStream(nsIInputStream** result, const char* data, int32_t len,
                               nsAssignmentType mode = NS_ASSIGNMENT_DEPEND);

// Buffered wrappers; a size of 0 takes 4096.
nsresult NS_NewBufferedInputStream(nsIInputStream** result, nsIInputStream* source,
                                   uint32_t bufferSize);
nsresult NS_NewBufferedOutputStream(nsIOutputStream** result, nsIOutputStream* sink,
                                    uint32_t bufferSize);

// Pipes ("@mozilla.org/pipe;1"). A segment size of 0 takes 4096; maxSize 0
// (or a segment count of 0) takes 16 segments.
nsresult NS_NewPipe(nsIInputStream** pipeIn, nsIOutputStream** pipeOut, uint32_t segmentSize = 0,
                    uint32_t maxSize = 0, bool nonBlockingInput = false,
                    bool nonBlockingOutput = false);
nsresult NS_NewAsyncPipe(nsIAsyncInputStream** pipeIn, nsIAsyncOutputStream** pipeOut,
                         bool nonBlockingInput, bool nonBlockingOutput, uint32_t segmentSize = 0,
                         uint32_t segmentCount = 0);

// Storage streams ("@mozilla.org/storagestream;1"), already initialised.
nsresult NS_NewStorageStream(uint32_t segmentSize, uint32_t maxSize, nsIStorageStream** result);

// File streams. ioFlags -1: read-only for input, write|create|truncate for
// output; perm -1: 0664; behaviorFlags: the nsIFileInputStream constants.
nsresult NS_NewLocalFileInputStream(nsIInputStream** result, nsIFile* file, int32_t ioFlags = -1,
                                    int32_t perm = -1, int32_t behaviorFlags = 0);
nsresult NS_NewLocalFileOutputStream(nsIOutputStream** result, nsIFile* file, int32_t ioFlags = -1,
                                     int32_t perm = -1, int32_t behaviorFlags = 0);

#endif
