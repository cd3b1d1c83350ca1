#include "services/ZipMemberStream.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsISupportsImpl.h"

namespace vemto::zip {
namespace {

constexpr uint32_t kChunkSize = 64 * 1024;

class ZipMemberStream final : public nsIInputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM

  ZipMemberStream(ZipArchive* archive, zip_file_t* file, uint64_t declaredSize)
      : mArchive(archive), mFile(file), mDeclaredSize(declaredSize) {}

 private:
  ~ZipMemberStream() { CloseLocked(); }

  void CloseLocked() {
    if (mFile) mArchive->CloseMember(mFile);
    mFile = nullptr;
    mClosed = true;
    mBuffer.clear();
    mBuffer.shrink_to_fit();
  }

  // Refills the buffer when it is used up; 0 bytes at the end. The buffer
  // is filled whole where the member has the bytes, so that a member no
  // larger than one piece is inflated to its end, its size and CRC checked,
  // by the first fill: before Available answers and any byte is handed out.
  nsresult FillLocked() {
    if (mStart < mBuffer.size() || mAtEnd) return mFailure;
    mBuffer.resize(kChunkSize);
    mStart = 0;
    size_t filled = 0;
    while (filled < mBuffer.size() && !mAtEnd) {
      const int64_t got = mArchive->Read(mFile, mBuffer.data() + filled, mBuffer.size() - filled);
      // A member must not inflate to more than it declared (that is how
      // compression bombs slip past a size check made on the declaration),
      // nor end short of it.
      if (got < 0 || mInflated + uint64_t(got) > mDeclaredSize ||
          (got == 0 && mInflated < mDeclaredSize)) {
        mBuffer.clear();
        return mFailure = NS_ERROR_FILE_CORRUPTED;
      }
      filled += size_t(got);
      mInflated += uint64_t(got);
      if (got == 0) {
        mAtEnd = true;
      } else if (mInflated == mDeclaredSize && NS_FAILED(CheckEndLocked())) {
        // The last bytes are held back: a reader never has the whole of a
        // member whose bytes are not the ones its archive recorded.
        mBuffer.clear();
        return mFailure = NS_ERROR_FILE_CORRUPTED;
      }
    }
    mBuffer.resize(filled);
    return NS_OK;
  }

  // libzip checks a member's CRC only once a read meets its end: one read
  // past the last byte, before that byte is handed out. Its bytes changed
  // in the file (damaged, or the package rewritten in place as it is read)
  // fail here.
  nsresult CheckEndLocked() {
    char past = 0;
    const int64_t got = mArchive->Read(mFile, &past, 1);
    if (got != 0) return NS_ERROR_FILE_CORRUPTED;
    mAtEnd = true;
    return NS_OK;
  }

  std::mutex mLock;
  RefPtr<ZipArchive> mArchive;
  zip_file_t* mFile;
  const uint64_t mDeclaredSize;
  uint64_t mInflated = 0;
  uint64_t mDelivered = 0;
  std::vector<char> mBuffer;
  size_t mStart = 0;
  bool mAtEnd = false;
  bool mClosed = false;
  nsresult mFailure = NS_OK;
};

NS_IMPL_ISUPPORTS(ZipMemberStream, nsIInputStream)

NS_IMETHODIMP ZipMemberStream::Close() {
  std::lock_guard<std::mutex> guard(mLock);
  CloseLocked();
  return NS_OK;
}

NS_IMETHODIMP ZipMemberStream::Available(uint64_t* aAvailable) {
  if (!aAvailable) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> guard(mLock);
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  // Inflates what is to be read next, unless it is at hand: a member whose
  // data cannot be inflated says so here, before a reader promises its
  // bytes to anyone.
  nsresult rv = FillLocked();
  if (NS_FAILED(rv)) return rv;
  *aAvailable = mDeclaredSize > mDelivered ? mDeclaredSize - mDelivered : 0;
  return NS_OK;
}

NS_IMETHODIMP ZipMemberStream::Read(char* aBuf, uint32_t aCount, uint32_t* aRead) {
  if (!aRead || (aCount && !aBuf)) return NS_ERROR_NULL_POINTER;
  *aRead = 0;
  std::lock_guard<std::mutex> guard(mLock);
  if (mClosed) return NS_OK;  // a closed stream reads as ended
  while (*aRead < aCount) {
    nsresult rv = FillLocked();
    if (NS_FAILED(rv)) return *aRead ? NS_OK : rv;
    if (mStart == mBuffer.size()) break;
    uint32_t take = uint32_t(std::min<size_t>(aCount - *aRead, mBuffer.size() - mStart));
    std::memcpy(aBuf + *aRead, mBuffer.data() + mStart, take);
    mStart += take;
    *aRead += take;
    mDelivered += take;
  }
  return NS_OK;
}

NS_IMETHODIMP ZipMemberStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure,
                                            uint32_t aCount, uint32_t* aRead) {
  if (!aRead || !aWriter) return NS_ERROR_NULL_POINTER;
  *aRead = 0;
  std::lock_guard<std::mutex> guard(mLock);
  if (mClosed) return NS_OK;
  while (*aRead < aCount) {
    nsresult rv = FillLocked();
    if (NS_FAILED(rv)) return *aRead ? NS_OK : rv;
    if (mStart == mBuffer.size()) break;
    uint32_t offer = uint32_t(std::min<size_t>(aCount - *aRead, mBuffer.size() - mStart));
    uint32_t taken = 0;
    rv = aWriter(this, aClosure, mBuffer.data() + mStart, *aRead, offer, &taken);
    // The writer's trouble ends the call without failing it.
    if (NS_FAILED(rv) || taken == 0) break;
    taken = std::min(taken, offer);
    mStart += taken;
    *aRead += taken;
    mDelivered += taken;
  }
  return NS_OK;
}

NS_IMETHODIMP ZipMemberStream::IsNonBlocking(bool* aNonBlocking) {
  if (!aNonBlocking) return NS_ERROR_NULL_POINTER;
  *aNonBlocking = false;
  return NS_OK;
}

}  // namespace

nsresult NewMemberStream(ZipArchive* archive, const MemberInfo& member, nsIInputStream** result) {
  *result = nullptr;
  zip_file_t* file = nullptr;
  nsresult rv = archive->OpenMember(member, &file);
  if (NS_FAILED(rv)) return rv;
  RefPtr<ZipMemberStream> stream = new ZipMemberStream(archive, file, member.size);
  stream.forget(result);
  return NS_OK;
}

nsresult TestMember(ZipArchive* archive, const MemberInfo& member) {
  nsCOMPtr<nsIInputStream> stream;
  nsresult rv = NewMemberStream(archive, member, getter_AddRefs(stream));
  if (NS_FAILED(rv)) return rv;
  uint64_t total = 0;
  char buffer[16384];
  for (;;) {
    uint32_t got = 0;
    rv = stream->Read(buffer, sizeof buffer, &got);
    if (NS_FAILED(rv)) return rv;
    if (got == 0) break;
    total += got;
  }
  // libzip has checked the CRC by now; a short member fails here.
  return total == member.size ? NS_OK : NS_ERROR_FILE_CORRUPTED;
}

}  // namespace vemto::zip
