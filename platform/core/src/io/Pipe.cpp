// The pipe object and its two ends. The ends share a PipeCore; dropping an
// end closes it, so the other side sees the end of the data (or that nobody
// reads any more) instead of waiting for ever.
#include <algorithm>
#include <cstring>
#include <memory>

#include "io/PipeCore.h"
#include "io/StreamFactories.h"
#include "nsIPipe.h"
#include "nsStreamUtils.h"
#include "vemto/AnswerValue.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace vemto::core {
namespace {

constexpr nsCID kPipeCID = NS_PIPE_CID;

constexpr uint32_t kDefaultSegmentSize = 4096;
constexpr uint32_t kDefaultSegmentCount = 16;

// The core's side of each end, and the status an end closes with when it is
// closed or dropped: for the input end, that nobody reads any more; for the
// output end, the end of the data.
struct InputSide {
  using Callback = nsIInputStreamCallback;
  static constexpr auto kBegin = &PipeCore::BeginRead;
  static constexpr auto kEnd = &PipeCore::EndRead;
  static constexpr auto kClose = &PipeCore::CloseInput;
  static constexpr auto kWait = &PipeCore::WaitInput;
  static constexpr nsresult kClosed = NS_BASE_STREAM_CLOSED;
};
struct OutputSide {
  using Callback = nsIOutputStreamCallback;
  static constexpr auto kBegin = &PipeCore::BeginWrite;
  static constexpr auto kEnd = &PipeCore::EndWrite;
  static constexpr auto kClose = &PipeCore::CloseOutput;
  static constexpr auto kWait = &PipeCore::WaitOutput;
  static constexpr nsresult kClosed = NS_OK;
};

// What both ends do alike over their side of the shared core: closing,
// waiting, blocking or not, and the segment loop.
template <class Interface, class Side>
class PipeEnd : public Interface {
 public:
  PipeEnd(std::shared_ptr<PipeCore> core, bool nonBlocking)
      : mCore(std::move(core)), mNonBlocking(nonBlocking) {}

  NS_IMETHOD Close() override { return CloseWithStatus(Side::kClosed); }
  NS_IMETHOD IsNonBlocking(bool* aResult) override { return AnswerValue(aResult, mNonBlocking); }
  NS_IMETHOD CloseWithStatus(uint32_t aStatus) override {
    (mCore.get()->*Side::kClose)(aStatus);
    return NS_OK;
  }
  NS_IMETHOD AsyncWait(typename Side::Callback* aCallback, uint32_t aFlags,
                       uint32_t /*aRequestedCount*/, nsIEventTarget* aTarget) override {
    (mCore.get()->*Side::kWait)(this, aCallback, aFlags, aTarget);
    return NS_OK;
  }

 protected:
  ~PipeEnd() { (mCore.get()->*Side::kClose)(Side::kClosed); }

  // The segment loop of ReadSegments and WriteSegments. Each turn opens a
  // window on the pipe's buffer (a blocking end waits for the first one only:
  // once something moved, the caller gets it rather than waiting for more),
  // lets the caller's function use up to the rest of the count of it, and
  // closes the window with what was used. The loop ends at the end of the
  // data, at a short or failed segment, and at a window that cannot be
  // opened once something moved (before that, the failure is the answer).
  template <class SegmentFun>
  nsresult MoveSegments(SegmentFun aSegment, void* aClosure, uint32_t aCount, uint32_t* aResult) {
    if (!aResult || !aSegment) return NS_ERROR_NULL_POINTER;
    *aResult = 0;
    uint32_t done = 0;
    while (aCount > 0) {
      PipeCore::Window window;
      nsresult rv = (mCore.get()->*Side::kBegin)(!mNonBlocking && done == 0, &window);
      if (NS_FAILED(rv)) {
        if (done > 0) break;
        return rv;
      }
      if (window.length == 0) break;  // end of the data
      uint32_t chunk = std::min(aCount, window.length);
      uint32_t used = 0;
      nsresult segmentRv = aSegment(this, aClosure, window.data, done, chunk, &used);
      if (NS_FAILED(segmentRv)) used = 0;
      used = std::min(used, chunk);
      (mCore.get()->*Side::kEnd)(used);
      done += used;
      aCount -= used;
      if (NS_FAILED(segmentRv) || used < chunk) break;
    }
    *aResult = done;
    return NS_OK;
  }

  std::shared_ptr<PipeCore> mCore;
  const bool mNonBlocking;
};

class PipeInputStream final : public PipeEnd<nsIAsyncInputStream, InputSide> {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  using PipeEnd::PipeEnd;

  // The rest of nsIInputStream.
  NS_IMETHOD Available(uint64_t* aResult) override;
  NS_IMETHOD Read(char* aBuf, uint32_t aCount, uint32_t* aResult) override;
  NS_IMETHOD ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, uint32_t aCount,
                          uint32_t* aResult) override;

 private:
  ~PipeInputStream() = default;
};

NS_IMPL_ISUPPORTS(PipeInputStream, nsIAsyncInputStream, nsIInputStream)

NS_IMETHODIMP PipeInputStream::Available(uint64_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  return mCore->InputAvailable(aResult);
}

NS_IMETHODIMP PipeInputStream::Read(char* aBuf, uint32_t aCount, uint32_t* aResult) {
  if (aCount && !aBuf) return NS_ERROR_NULL_POINTER;
  return ReadSegments(NS_CopySegmentToBuffer, aBuf, aCount, aResult);
}

NS_IMETHODIMP PipeInputStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure,
                                            uint32_t aCount, uint32_t* aResult) {
  return MoveSegments(aWriter, aClosure, aCount, aResult);
}

class PipeOutputStream final : public PipeEnd<nsIAsyncOutputStream, OutputSide> {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  using PipeEnd::PipeEnd;

  // The rest of nsIOutputStream.
  NS_IMETHOD Flush() override { return NS_OK; }  // readers see bytes at once
  NS_IMETHOD Write(const char* aBuf, uint32_t aCount, uint32_t* aResult) override;
  NS_IMETHOD WriteFrom(nsIInputStream* aFrom, uint32_t aCount, uint32_t* aResult) override;
  NS_IMETHOD WriteSegments(nsReadSegmentFun aReader, void* aClosure, uint32_t aCount,
                           uint32_t* aResult) override;

 private:
  ~PipeOutputStream() = default;
};

NS_IMPL_ISUPPORTS(PipeOutputStream, nsIAsyncOutputStream, nsIOutputStream)

nsresult CopyFromBuffer(nsIOutputStream*, void* aClosure, char* aToSegment, uint32_t aFromOffset,
                        uint32_t aCount, uint32_t* aReadCount) {
  memcpy(aToSegment, static_cast<const char*>(aClosure) + aFromOffset, aCount);
  *aReadCount = aCount;
  return NS_OK;
}

NS_IMETHODIMP PipeOutputStream::Write(const char* aBuf, uint32_t aCount, uint32_t* aResult) {
  if (aCount && !aBuf) return NS_ERROR_NULL_POINTER;
  return WriteSegments(CopyFromBuffer, const_cast<char*>(aBuf), aCount, aResult);
}

struct ReadFromStream {
  nsIInputStream* source;
  nsresult status = NS_OK;
};

nsresult CopyFromStream(nsIOutputStream*, void* aClosure, char* aToSegment, uint32_t,
                        uint32_t aCount, uint32_t* aReadCount) {
  auto* from = static_cast<ReadFromStream*>(aClosure);
  from->status = from->source->Read(aToSegment, aCount, aReadCount);
  return from->status;
}

NS_IMETHODIMP PipeOutputStream::WriteFrom(nsIInputStream* aFrom, uint32_t aCount,
                                          uint32_t* aResult) {
  if (!aFrom || !aResult) return NS_ERROR_NULL_POINTER;
  ReadFromStream from{aFrom};
  nsresult rv = WriteSegments(CopyFromStream, &from, aCount, aResult);
  // The source's failure matters when nothing moved: otherwise the caller
  // would take "0 written" for the end of the source.
  if (NS_SUCCEEDED(rv) && *aResult == 0 && NS_FAILED(from.status)) return from.status;
  return rv;
}

NS_IMETHODIMP PipeOutputStream::WriteSegments(nsReadSegmentFun aReader, void* aClosure,
                                              uint32_t aCount, uint32_t* aResult) {
  return MoveSegments(aReader, aClosure, aCount, aResult);
}

class nsPipe final : public nsIPipe {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPIPE

  nsPipe() = default;

 private:
  ~nsPipe() = default;
  nsCOMPtr<nsIAsyncInputStream> mInput;
  nsCOMPtr<nsIAsyncOutputStream> mOutput;
};

NS_IMPL_ISUPPORTS(nsPipe, nsIPipe)

NS_IMETHODIMP nsPipe::Init(bool aNonBlockingInput, bool aNonBlockingOutput, uint32_t aSegmentSize,
                           uint32_t aSegmentCount) {
  if (mInput) return NS_ERROR_ALREADY_INITIALIZED;
  auto core = std::make_shared<PipeCore>(aSegmentSize ? aSegmentSize : kDefaultSegmentSize,
                                         aSegmentCount ? aSegmentCount : kDefaultSegmentCount);
  mInput = new PipeInputStream(core, aNonBlockingInput);
  mOutput = new PipeOutputStream(core, aNonBlockingOutput);
  return NS_OK;
}

NS_IMETHODIMP nsPipe::GetInputStream(nsIAsyncInputStream** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (!mInput) return NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<nsIAsyncInputStream> input = mInput;
  input.forget(aResult);
  return NS_OK;
}

NS_IMETHODIMP nsPipe::GetOutputStream(nsIAsyncOutputStream** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (!mOutput) return NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<nsIAsyncOutputStream> output = mOutput;
  output.forget(aResult);
  return NS_OK;
}

}  // namespace

already_AddRefed<nsIPipe> NewPipe() {
  nsCOMPtr<nsIPipe> pipe = new nsPipe();
  return pipe.forget();
}

VEMTO_BUILTIN_CLASS(kPipeCID, NS_PIPE_CONTRACTID, vemto::MakeEachTime<nsPipe>);

}  // namespace vemto::core

nsresult NS_NewAsyncPipe(nsIAsyncInputStream** aPipeIn, nsIAsyncOutputStream** aPipeOut,
                         bool aNonBlockingInput, bool aNonBlockingOutput, uint32_t aSegmentSize,
                         uint32_t aSegmentCount) {
  if (!aPipeIn || !aPipeOut) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIPipe> pipe = vemto::core::NewPipe();
  nsresult rv = pipe->Init(aNonBlockingInput, aNonBlockingOutput, aSegmentSize, aSegmentCount);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  pipe->GetInputStream(getter_AddRefs(in));
  pipe->GetOutputStream(getter_AddRefs(out));
  in.forget(aPipeIn);
  out.forget(aPipeOut);
  return NS_OK;
}

nsresult NS_NewPipe(nsIInputStream** aPipeIn, nsIOutputStream** aPipeOut, uint32_t aSegmentSize,
                    uint32_t aMaxSize, bool aNonBlockingInput, bool aNonBlockingOutput) {
  if (!aPipeIn || !aPipeOut) return NS_ERROR_NULL_POINTER;
  uint32_t segmentSize = aSegmentSize ? aSegmentSize : vemto::core::kDefaultSegmentSize;
  uint32_t segmentCount = aMaxSize ? std::max<uint32_t>(1, aMaxSize / segmentSize) : 0;
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  nsresult rv = NS_NewAsyncPipe(getter_AddRefs(in), getter_AddRefs(out), aNonBlockingInput,
                                aNonBlockingOutput, segmentSize, segmentCount);
  if (NS_FAILED(rv)) return rv;
  *aPipeIn = in.forget().take();
  *aPipeOut = out.forget().take();
  return NS_OK;
}
