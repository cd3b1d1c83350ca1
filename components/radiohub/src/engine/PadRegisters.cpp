/*
 * Guards and carries out writes to three pad registers through a memory device. WritePadRegister
 * first asks IsModulePadWrite whether address and value are both on the fixed lists, then looks at
 * what the device path names to choose between a real store and none. StoreThroughMapping does the
 * store and releases its mapping and descriptor before returning. A line record is made last, so a
 * refused or failed write leaves none.
 */
#include "engine/PadRegisters.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Log4Sequence.h"
#include "engine/LineRecorder.h"
#include "vemto/HostEnvironment.h"

namespace vemto::radiohub {

namespace {

constexpr uint32_t kModulePads[] = {0x020E02B0, 0x020E02B4, 0x020E02B8};
constexpr uint32_t kPadLinkFunction = 1;
constexpr uint32_t kPadGpio = 5;

// The memory device is the board's own only on the board; a regular file
// there is a memory image (tests map it like the device).
#if defined(__arm__)
constexpr bool kOnBoard = true;
#else
constexpr bool kOnBoard = false;
#endif

// Ten characters and the terminator fit the 16 bytes; the name keeps its leading zero, as in
// "0x020E02B4".
std::string PadName(uint32_t aAddress) {
  char name[16];
  std::snprintf(name, sizeof name, "0x%08X", aAddress);
  return name;
}

nsresult StoreThroughMapping(nsILog4Logger* aLogger, const std::string& aPath, uint32_t aAddress,
                             uint32_t aValue) {
  const int fd = open(aPath.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    LOG4_ERROR(aLogger, "Devmem error opening file errno %s", std::strerror(errno));
    return NS_ERROR_FAILURE;
  }
  const long page = sysconf(_SC_PAGESIZE);
  // mmap takes only page-aligned offsets, so the address is split: with 4096-byte pages 0x020E02B4
  // gives offset 0x2B4 and base 0x020E0000.
  const uint32_t offset = aAddress % uint32_t(page);
  const off_t base = off_t(aAddress - offset);
  // Every pad lies well inside its page: one page is mapped. A memory image
  // must reach past it, or the store would fault.
  struct stat image {};
  // Starting as failed lets an image that is too short leave by the same path as a refused mmap,
  // with EINVAL as its reason.
  void* mapped = MAP_FAILED;
  if (fstat(fd, &image) == 0 && (!S_ISREG(image.st_mode) || image.st_size >= base + page))
    mapped = mmap(nullptr, size_t(page), PROT_READ | PROT_WRITE, MAP_SHARED, fd, base);
  else
    errno = EINVAL;
  if (mapped == MAP_FAILED) {
    // The message comes before close, which may itself change errno.
    LOG4_ERROR(aLogger, "Devmem error memory mapping errno %s", std::strerror(errno));
    close(fd);
    return NS_ERROR_FAILURE;
  }
  *reinterpret_cast<volatile uint32_t*>(static_cast<char*>(mapped) + offset) = aValue;
  if (munmap(mapped, size_t(page)) != 0) {
    LOG4_ERROR(aLogger, "Devmem error unmapping memory errno %s", std::strerror(errno));
    close(fd);
    return NS_ERROR_FAILURE;
  }
  close(fd);
  return NS_OK;
}

}  // namespace

bool IsModulePadWrite(uint32_t aAddress, uint32_t aValue) {
  if (aValue != kPadLinkFunction && aValue != kPadGpio) return false;
  for (uint32_t pad : kModulePads)
    if (pad == aAddress) return true;
  return false;
}

nsresult WritePadRegister(nsILog4Logger* aLogger, uint32_t aAddress, uint32_t aValue) {
  if (!IsModulePadWrite(aAddress, aValue)) {
    LOG4_ERROR(aLogger, "Devmem refused : 0x%08X <- %u is no pad setting of the module", aAddress,
               aValue);
    return NS_ERROR_FAILURE;
  }
  const std::string path = vemto::DevicePath("/dev/mem");
  struct stat device {};
  const bool exists = stat(path.c_str(), &device) == 0;
  // A regular file is written on any build, a character device only on an ARM build. Everything
  // else, a missing path included, skips the store and still returns NS_OK.
  if (exists && (S_ISREG(device.st_mode) || (kOnBoard && S_ISCHR(device.st_mode)))) {
    nsresult rv = StoreThroughMapping(aLogger, path, aAddress, aValue);
    if (NS_FAILED(rv)) return rv;
  } else {
    LOG4_DEBUG(aLogger, "Devmem off the board : pad 0x%08X <- %u recorded only", aAddress, aValue);
  }
  RecordLineWrite(PadName(aAddress), aValue);
  return NS_OK;
}

}  // namespace vemto::radiohub
