#include "standins/SerialAdapter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsISupportsImpl.h"
#include "nsISystemAdapterSerial.h"
#include "nsISystemAdapterSerialListener.h"
#include "nsThreadUtils.h"
#include "standins/StandInAccess.h"
#include "vemto/FailureCodes.h"

namespace vemto::standin {
namespace {

// While bytes stay unread after a pass that took none, the listeners are
// told again this often (and never in a loop).
constexpr int kRetryMilliseconds = 30;
// How long a write waits for a line that takes nothing: the longest a
// caller of a serial line waits for its peer's answer.
constexpr int kMostWriteWaitMs = 5500;
constexpr int kWritePollMs = 100;

class SerialAdapter;

// The streams read and write the terminal itself: nothing is read ahead,
// so bytes not yet read stay in the kernel, where select(), read() and
// TIOCOUTQ on the descriptor see them.
// Either end holds the adapter and the generation of the descriptor it was
// made for: once the line is reopened, an old end reaches nothing.
template <typename Stream>
class SerialEnd : public Stream {
 public:
  SerialEnd(SerialAdapter* adapter, unsigned generation)
      : mAdapter(adapter), mGeneration(generation) {}

 protected:
  ~SerialEnd() = default;
  RefPtr<SerialAdapter> mAdapter;
  const unsigned mGeneration;
};

class SerialInput final : public SerialEnd<nsIInputStream> {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  using SerialEnd::SerialEnd;

 private:
  ~SerialInput() = default;
};

class SerialOutput final : public SerialEnd<nsIOutputStream> {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM
  using SerialEnd::SerialEnd;

 private:
  ~SerialOutput() = default;
};

class SerialAdapter final : public nsISystemAdapterSerial {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISYSTEMADAPTERSERIAL
  NS_IMETHOD GetName(nsAString& aName) override { return standin::GetName(mRef, aName); }

  explicit SerialAdapter(AdapterRef ref) : mRef(std::move(ref)) {}

  // The open descriptor of that generation, or -1.
  int Descriptor(unsigned generation) {
    std::lock_guard<std::mutex> hold(mLock);
    return generation == mGeneration ? mFd : -1;
  }

 private:
  ~SerialAdapter() { Close(); }

  // Starts the watcher thread for asynchronous mode; false when it cannot
  // start (the caller fails, and a later call tries again).
  bool StartWatching();
  void StopWatching();
  void Watch(int fd, int wake);
  void Deliver();
  static uint64_t Pending(int fd) {
    int count = 0;
    return fd >= 0 && ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? uint64_t(count) : 0;
  }

  const AdapterRef mRef;
  std::mutex mLock;
  std::condition_variable mChanged;
  int mFd = -1;
  unsigned mGeneration = 0;
  uint32_t mMode = MODE_SYNCHRONOUS;
  std::vector<nsCOMPtr<nsISystemAdapterSerialListener>> mListeners;
  // The watcher: waits for input and posts passes to the main thread.
  std::thread mWatcher;
  int mWakeRead = -1;
  int mWakeWrite = -1;
  bool mPassPosted = false;  // a pass is queued or running: the watcher waits
  bool mRetryLater = false;  // the last pass took nothing: wait before the next
  bool mStopping = false;
  bool mDelivering = false;  // a pass is running (main thread only)
};

NS_IMPL_ISUPPORTS(SerialAdapter, nsISystemAdapterSerial, nsISystemAdapter)

NS_IMETHODIMP SerialAdapter::SetSettings(uint32_t aKind, uint32_t aBaudRate, uint32_t aDataBits,
                                         uint32_t aParity, uint32_t aStopBits,
                                         uint32_t aFlowControl) {
  if (aKind != 3 || aDataBits != 8 || aParity != 0 || aStopBits != 0 ||
      (aBaudRate != 115200 && aBaudRate != 230400) || aFlowControl > 1)
    return NS_ERROR_INVALID_ARG;
  Call call(mRef, "SetSettings");
  if (NS_FAILED(call.Status())) return call.Status();
  call.Entry()["baudRate"] = aBaudRate;
  call.Entry()["flowControl"] = aFlowControl;
  return call.Commit();
}

NS_IMETHODIMP SerialAdapter::GetCTS(bool* aLevel) {
  if (!aLevel) return NS_ERROR_NULL_POINTER;
  // A pseudo-terminal has no modem lines: CTS reads low.
  *aLevel = false;
  return NS_OK;
}

NS_IMETHODIMP SerialAdapter::AddListener(nsISystemAdapterSerialListener* aListener) {
  if (!aListener) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> hold(mLock);
  for (const auto& listener : mListeners)
    if (listener == aListener) return NS_OK;
  mListeners.emplace_back(aListener);
  mChanged.notify_all();
  return NS_OK;
}

NS_IMETHODIMP SerialAdapter::RemoveListener(nsISystemAdapterSerialListener* aListener) {
  nsCOMPtr<nsISystemAdapterSerialListener> removed;  // released after the lock
  std::lock_guard<std::mutex> hold(mLock);
  for (auto it = mListeners.begin(); it != mListeners.end(); ++it) {
    if (*it != aListener) continue;
    removed = std::move(*it);
    mListeners.erase(it);
    break;
  }
  return NS_OK;
}

NS_IMETHODIMP SerialAdapter::SetMode(uint32_t aMode) {
  if (aMode != MODE_SYNCHRONOUS && aMode != MODE_ASYNCHRONOUS) return NS_ERROR_INVALID_ARG;
  bool open;
  uint32_t before;
  {
    std::lock_guard<std::mutex> hold(mLock);
    if (mMode == aMode) return NS_OK;
    before = std::exchange(mMode, aMode);
    open = mFd >= 0;
  }
  if (open && aMode == MODE_ASYNCHRONOUS && !StartWatching()) {
    // Without a watcher nothing would be told: the mode stays as it was.
    std::lock_guard<std::mutex> hold(mLock);
    mMode = before;
    return NS_ERROR_RESOURCES_SPENT;
  }
  if (aMode == MODE_SYNCHRONOUS) StopWatching();
  return NS_OK;
}

NS_IMETHODIMP SerialAdapter::GetInputStream(nsIInputStream** aStream) {
  if (!aStream) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> hold(mLock);
  if (mFd < 0) return NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<nsIInputStream> stream = new SerialInput(this, mGeneration);
  *aStream = stream.forget().take();
  return NS_OK;
}

NS_IMETHODIMP SerialAdapter::GetOutputStream(nsIOutputStream** aStream) {
  if (!aStream) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> hold(mLock);
  if (mFd < 0) return NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<nsIOutputStream> stream = new SerialOutput(this, mGeneration);
  *aStream = stream.forget().take();
  return NS_OK;
}

NS_IMETHODIMP SerialAdapter::Open() {
  std::string device;
  uint32_t baudRate, flowControl;
  {
    Call call(mRef, "Open");
    if (NS_FAILED(call.Status())) return call.Status();
    device = ValueOr<std::string>(call.Entry(), "device", "");
    baudRate = ValueOr<uint32_t>(call.Entry(), "baudRate", 115200);
    flowControl = ValueOr<uint32_t>(call.Entry(), "flowControl", 0);
  }
  if (device.empty()) return NS_ERROR_FILE_NOT_FOUND;
  {
    std::lock_guard<std::mutex> hold(mLock);
    if (mFd >= 0) return NS_ERROR_ALREADY_INITIALIZED;
  }
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return NS_ERROR_FILE_NOT_FOUND;
  struct termios settings {};
  if (tcgetattr(fd, &settings) != 0) {
    close(fd);
    return NS_ERROR_FAILURE;
  }
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD | CS8;
  if (flowControl)
    settings.c_cflag |= CRTSCTS;
  else
    settings.c_cflag &= ~CRTSCTS;
  speed_t speed = baudRate == 230400 ? B230400 : B115200;
  if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0 ||
      tcsetattr(fd, TCSANOW, &settings) != 0) {
    close(fd);
    return NS_ERROR_FAILURE;
  }
  bool watch;
  {
    std::lock_guard<std::mutex> hold(mLock);
    mFd = fd;
    ++mGeneration;
    watch = mMode == MODE_ASYNCHRONOUS;
  }
  if (watch && !StartWatching()) {
    // Open in asynchronous mode without a watcher would tell nothing: not
    // open, and a later Open tries again.
    std::lock_guard<std::mutex> hold(mLock);
    close(std::exchange(mFd, -1));
    return NS_ERROR_RESOURCES_SPENT;
  }
  return NS_OK;
}

NS_IMETHODIMP SerialAdapter::Close() {
  StopWatching();
  std::lock_guard<std::mutex> hold(mLock);
  if (mFd >= 0) close(mFd);
  mFd = -1;
  ++mGeneration;
  return NS_OK;
}

NS_IMETHODIMP SerialAdapter::GetFileDescriptor(int32_t* aFd) {
  if (!aFd) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> hold(mLock);
  if (mFd < 0) return NS_ERROR_NOT_INITIALIZED;
  *aFd = mFd;
  return NS_OK;
}

bool SerialAdapter::StartWatching() {
  std::lock_guard<std::mutex> hold(mLock);
  if (mWatcher.joinable() || mFd < 0) return true;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  mStopping = false;
  mPassPosted = false;
  mRetryLater = false;
  try {
    mWatcher = std::thread([self = RefPtr<SerialAdapter>(this), fd = mFd, wakeFd = wake[0]] {
      self->Watch(fd, wakeFd);
    });
  } catch (const std::system_error&) {
    close(wake[0]);
    close(wake[1]);
    return false;
  }
  mWakeRead = wake[0];
  mWakeWrite = wake[1];
  return true;
}

void SerialAdapter::StopWatching() {
  std::thread watcher;
  {
    std::lock_guard<std::mutex> hold(mLock);
    if (!mWatcher.joinable()) return;
    mStopping = true;
    [[maybe_unused]] ssize_t n = write(mWakeWrite, "x", 1);
    mChanged.notify_all();
    watcher = std::move(mWatcher);
  }
  // The watcher holds a reference to the adapter: when it is the last one,
  // the adapter dies on the watcher's own thread, which cannot join itself.
  if (watcher.get_id() == std::this_thread::get_id())
    watcher.detach();
  else
    watcher.join();
  std::lock_guard<std::mutex> hold(mLock);
  close(mWakeRead);
  close(mWakeWrite);
  mWakeRead = mWakeWrite = -1;
}

void SerialAdapter::Watch(int fd, int wake) {
  std::unique_lock<std::mutex> hold(mLock);
  while (!mStopping) {
    // One pass at a time; with no listener there is nobody to tell.
    if (mPassPosted || mListeners.empty()) {
      mChanged.wait(hold);
      continue;
    }
    if (mRetryLater) {
      mChanged.wait_for(hold, std::chrono::milliseconds(kRetryMilliseconds));
      if (mStopping) break;
      mRetryLater = false;
      if (Pending(fd) == 0) continue;
    } else {
      hold.unlock();
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      int ready = poll(fds, 2, -1);
      hold.lock();
      if (mStopping) break;
      if (ready <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (Pending(fd) == 0) {
        // A hang-up without bytes: wait instead of polling a descriptor that
        // stays ready.
        mRetryLater = true;
        continue;
      }
    }
    mPassPosted = true;
    NS_DispatchToMainThread(NS_NewRunnableFunction(
        "SerialAdapter::Deliver", [self = RefPtr<SerialAdapter>(this)] { self->Deliver(); }));
  }
}

void SerialAdapter::Deliver() {
  std::vector<nsCOMPtr<nsISystemAdapterSerialListener>> listeners;
  int fd;
  unsigned generation;
  {
    std::lock_guard<std::mutex> hold(mLock);
    listeners = mListeners;
    fd = mFd;
    generation = mGeneration;
  }
  uint64_t before = Pending(fd);
  if (!mDelivering && before > 0) {
    mDelivering = true;
    nsCOMPtr<nsIInputStream> input = new SerialInput(this, generation);
    for (const auto& listener : listeners) {
      listener->OnDataAvailable(input);
      if (Descriptor(generation) < 0) break;  // closed inside the listener
    }
    mDelivering = false;
  }
  std::lock_guard<std::mutex> hold(mLock);
  // Closed and opened again inside the pass: the new watcher has its own.
  if (mGeneration != generation) return;
  mPassPosted = false;
  // A pass that took bytes is followed by another at once while bytes
  // remain; one that took none waits, so a listener that reads nothing
  // does not make the adapter spin.
  uint64_t after = Pending(fd);
  mRetryLater = after > 0 && after >= before;
  mChanged.notify_all();
}

NS_IMPL_ISUPPORTS(SerialInput, nsIInputStream)

NS_IMETHODIMP SerialInput::Close() { return NS_OK; }

NS_IMETHODIMP SerialInput::Available(uint64_t* aCount) {
  if (!aCount) return NS_ERROR_NULL_POINTER;
  int fd = mAdapter->Descriptor(mGeneration);
  if (fd < 0) return NS_BASE_STREAM_CLOSED;
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) != 0) return NS_ERROR_FAILURE;
  *aCount = uint64_t(count);
  return NS_OK;
}

NS_IMETHODIMP SerialInput::Read(char* aBuffer, uint32_t aCount, uint32_t* aRead) {
  if (!aBuffer || !aRead) return NS_ERROR_NULL_POINTER;
  *aRead = 0;
  // Zero would read as the end of the stream; a serial line has none.
  if (aCount == 0) return NS_ERROR_INVALID_ARG;
  int fd = mAdapter->Descriptor(mGeneration);
  if (fd < 0) return NS_BASE_STREAM_CLOSED;
  ssize_t n = read(fd, aBuffer, aCount);
  if (n > 0) {
    *aRead = uint32_t(n);
    return NS_OK;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return NS_BASE_STREAM_WOULD_BLOCK;
  // No peer on the other side of the line (a pseudo-terminal's master gone).
  return n == 0 || errno == EIO ? NS_BASE_STREAM_WOULD_BLOCK : NS_ERROR_FAILURE;
}

NS_IMETHODIMP SerialInput::ReadSegments(nsWriteSegmentFun, void*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP SerialInput::IsNonBlocking(bool* aNonBlocking) {
  if (!aNonBlocking) return NS_ERROR_NULL_POINTER;
  *aNonBlocking = true;
  return NS_OK;
}

NS_IMPL_ISUPPORTS(SerialOutput, nsIOutputStream)

NS_IMETHODIMP SerialOutput::Close() { return NS_OK; }

NS_IMETHODIMP SerialOutput::Flush() {
  int fd = mAdapter->Descriptor(mGeneration);
  return fd < 0 ? NS_BASE_STREAM_CLOSED : NS_OK;
}

NS_IMETHODIMP SerialOutput::Write(const char* aBuffer, uint32_t aCount, uint32_t* aWritten) {
  if (!aBuffer || !aWritten) return NS_ERROR_NULL_POINTER;
  *aWritten = 0;
  if (aCount == 0) return NS_ERROR_INVALID_ARG;
  int fd = mAdapter->Descriptor(mGeneration);
  if (fd < 0) return NS_BASE_STREAM_CLOSED;
  // Every byte goes out: a full kernel queue is waited on, not reported,
  // but only as long as a caller waits for any answer of the line's peer;
  // a line that takes nothing for that long is dead, and the caller may
  // hold its locks meanwhile.
  uint32_t done = 0;
  int waitedMs = 0;
  while (done < aCount) {
    ssize_t n = write(fd, aBuffer + done, aCount - done);
    if (n > 0) {
      done += uint32_t(n);
      waitedMs = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && waitedMs < kMostWriteWaitMs) {
      pollfd out = {fd, POLLOUT, 0};
      const int ready = poll(&out, 1, kWritePollMs);
      if (ready == 0) waitedMs += kWritePollMs;
      if (ready >= 0 || errno == EINTR) continue;
    }
    return NS_ERROR_FAILURE;
  }
  *aWritten = done;
  return NS_OK;
}

NS_IMETHODIMP SerialOutput::WriteFrom(nsIInputStream*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP SerialOutput::WriteSegments(nsReadSegmentFun, void*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP SerialOutput::IsNonBlocking(bool* aNonBlocking) {
  if (!aNonBlocking) return NS_ERROR_NULL_POINTER;
  *aNonBlocking = false;
  return NS_OK;
}

}  // namespace

already_AddRefed<nsISupports> MakeSerialAdapter(const AdapterRef& ref) {
  nsCOMPtr<nsISupports> adapter = static_cast<nsISystemAdapterSerial*>(new SerialAdapter(ref));
  return adapter.forget();
}

}  // namespace vemto::standin
