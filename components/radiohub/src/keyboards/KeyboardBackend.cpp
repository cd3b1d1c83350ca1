/*
 * Creates virtual keyboards and passes on their key events, either through the kernel's uinput
 * device or as records appended to a sink file. Keyboards() picks one of the two on first use and
 * hands out that same shared object until a test resets it. On either one a caller goes through
 * Create, then Emit with the handle it got, then Destroy. The handle is an open descriptor with
 * uinput and a running number with the sink.
 */
#include "keyboards/KeyboardBackend.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "Log4Sequence.h"
#include "nsDirectoryServiceUtils.h"
#include "nsIFile.h"
#include "vemto/HostEnvironment.h"

namespace vemto::radiohub {

namespace {

// Stays in force until FailOpen(false): no creation clears it.
std::atomic<bool> gFailOpen{false};
std::atomic<int> gFailCreation{0};

// The fault a test asked for at this creation, if any.
bool CreationFails() {
  int left = gFailCreation.load();
  // A failed exchange reloads `left`, so concurrent creations each take a different count. After
  // FailCreation(3) three calls take 3, 2 and 1, and only the one that took 1 fails; at 0 nothing
  // is counted any more.
  while (left > 0 && !gFailCreation.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

input_event EventOf(uint16_t aType, uint16_t aCode, int32_t aValue) {
  input_event event{};
  event.type = aType;
  event.code = aCode;
  event.value = aValue;
  return event;
}

// The device description as written to the uinput device: every kernel
// that has the device takes it this way, also those older than the
// set-up request.
uinput_user_dev DescriptionOf(const nsACString& aName) {
  uinput_user_dev description{};
  description.id.bustype = BUS_BLUETOOTH;
  // The structure starts zeroed and at most UINPUT_MAX_NAME_SIZE - 1 bytes are copied, so a longer
  // name is cut and still ends in a zero.
  std::strncpy(description.name, PromiseFlatCString(aName).get(), UINPUT_MAX_NAME_SIZE - 1);
  return description;
}

// One descriptor per keyboard, and that descriptor is the handle: it stays open from Create to
// Destroy, and after Destroy its number may belong to another file.
class UinputKeyboards final : public KeyboardBackend {
 public:
  explicit UinputKeyboards(std::string aPath) : mPath(std::move(aPath)) {}

  nsresult Create(const nsACString& aName, std::span<const uint16_t> aKeys, int* aHandle) override {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("radioHub");
    const int fd = gFailOpen ? -1 : open(mPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      LOG4_ERROR(logger, "Error opening /dev/uinput");
      return NS_ERROR_FAILURE;
    }
    // Event types and keys have to be declared before UI_DEV_CREATE; the kernel drops events of a
    // kind the device did not declare.
    if (ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0 || ioctl(fd, UI_SET_EVBIT, EV_SYN) < 0) {
      LOG4_ERROR(logger, "Error in ioctl  UI_SET_EVBIT err %d ", errno);
      close(fd);
      return NS_ERROR_FAILURE;
    }
    for (size_t i = 0; i < aKeys.size(); ++i) {
      if (ioctl(fd, UI_SET_KEYBIT, int(aKeys[i])) < 0) {
        LOG4_ERROR(logger, "Error in ioctl  UI_SET_KEYBIT i %d err %d ", int(i), errno);
        close(fd);
        return NS_ERROR_FAILURE;
      }
    }
    const uinput_user_dev description = DescriptionOf(aName);
    LOG4_DEBUG(logger, "Creating HID virtual FD %d device named %s", fd,
               PromiseFlatCString(aName).get());
    if (write(fd, &description, sizeof description) != ssize_t(sizeof description)) {
      LOG4_ERROR(logger, "Error creating device");
      close(fd);
      return NS_ERROR_FAILURE;
    }
    if (CreationFails() || ioctl(fd, UI_DEV_CREATE) < 0) {
      LOG4_ERROR(logger, "Ioctl UI_DEV_CREATE fail err %d ", errno);
      close(fd);
      return NS_ERROR_FAILURE;
    }
    *aHandle = fd;
    return NS_OK;
  }
  nsresult Emit(int aHandle, uint16_t aType, uint16_t aCode, int32_t aValue) override {
    const input_event event = EventOf(aType, aCode, aValue);
    return write(aHandle, &event, sizeof event) == ssize_t(sizeof event) ? NS_OK : NS_ERROR_FAILURE;
  }
  void Destroy(int aHandle) override {
    ioctl(aHandle, UI_DEV_DESTROY);
    close(aHandle);
  }

 private:
  const std::string mPath;
};

// The same records, appended to one file; a handle numbers the keyboards.
class SinkKeyboards final : public KeyboardBackend {
 public:
  explicit SinkKeyboards(std::string aPath) : mPath(std::move(aPath)) {}

  nsresult Create(const nsACString& aName, std::span<const uint16_t>, int* aHandle) override {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("radioHub");
    if (gFailOpen) {
      LOG4_ERROR(logger, "Error opening /dev/uinput");
      return NS_ERROR_FAILURE;
    }
    if (CreationFails()) {
      LOG4_ERROR(logger, "Ioctl UI_DEV_CREATE fail err %d ", EINVAL);
      return NS_ERROR_FAILURE;
    }
    // Numbers start at 1 in each new SinkKeyboards while the file is only appended to, so a file
    // that outlives one object can hold the same handle twice.
    const int handle = ++mLastHandle;
    const uinput_user_dev description = DescriptionOf(aName);
    nsresult rv = Append(handle, SinkRecord::Create, &description, sizeof description);
    NS_ENSURE_SUCCESS(rv, rv);
    *aHandle = handle;
    return NS_OK;
  }
  nsresult Emit(int aHandle, uint16_t aType, uint16_t aCode, int32_t aValue) override {
    const input_event event = EventOf(aType, aCode, aValue);
    return Append(aHandle, SinkRecord::Event, &event, sizeof event);
  }
  void Destroy(int aHandle) override { Append(aHandle, SinkRecord::Destroy, nullptr, 0); }

 private:
  nsresult Append(int aHandle, SinkRecord aKind, const void* aData, size_t aSize) {
    std::lock_guard<std::mutex> hold(mLock);
    // Opened anew for each record, so a file removed in between is created again; O_NOFOLLOW
    // refuses a link in its place.
    const int fd =
        open(mPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return NS_ERROR_FAILURE;
    const uint32_t header[2] = {uint32_t(aHandle), uint32_t(aKind)};
    // Header and structure are joined for a single write at the end of the file. A destruction is
    // the 8 header bytes alone; an event of the first keyboard starts with 1, 1.
    std::string record(reinterpret_cast<const char*>(header), sizeof header);
    if (aSize) record.append(static_cast<const char*>(aData), aSize);
    const bool whole = write(fd, record.data(), record.size()) == ssize_t(record.size());
    close(fd);
    return whole ? NS_OK : NS_ERROR_FAILURE;
  }

  const std::string mPath;
  std::mutex mLock;
  std::atomic<int> mLastHandle{0};
};

std::mutex gChoiceLock;
std::shared_ptr<KeyboardBackend> gBackend;

std::shared_ptr<KeyboardBackend> Choose() {
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("radioHub");
  const std::string uinput = vemto::DevicePath("/dev/uinput");
  struct stat info {};
  // Only a character device counts, also at the end of a link; a missing node or a plain file of
  // that name leads to the sink.
  if (stat(uinput.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
    LOG4_DEBUG(logger, "Virtual keyboards on %s", uinput.c_str());
    return std::make_shared<UinputKeyboards>(uinput);
  }
  nsCOMPtr<nsIFile> profile;
  nsAutoCString folder;
  if (NS_SUCCEEDED(NS_GetSpecialDirectory(NS_APP_USER_PROFILE_50_DIR, getter_AddRefs(profile))))
    profile->GetNativePath(folder);
  const std::string sink = std::string(folder.get()) + "/" + kSinkFileName;
  LOG4_DEBUG(logger, "No uinput device: virtual keyboards go to %s", sink.c_str());
  return std::make_shared<SinkKeyboards>(sink);
}

}  // namespace

std::shared_ptr<KeyboardBackend> Keyboards() {
  std::lock_guard<std::mutex> hold(gChoiceLock);
  if (!gBackend) gBackend = Choose();
  return gBackend;
}

void testing::FailOpen(bool aFail) { gFailOpen = aFail; }

void testing::FailCreation(int aNth) { gFailCreation = aNth; }

void testing::ChooseKeyboardsAgain() {
  std::lock_guard<std::mutex> hold(gChoiceLock);
  // Drops this reference only: a keyboard that still holds the old backend goes on using it until
  // it lets go.
  gBackend.reset();
}

}  // namespace vemto::radiohub
