// While it lives, no file of this process may grow past the bytes it is
// given: a write beyond fails as on a full disk (EFBIG rather than ENOSPC),
// and the signal the kernel would send is ignored meanwhile.
#ifndef VEMTO_FILESIZELIMIT_H
#define VEMTO_FILESIZELIMIT_H

#include <sys/resource.h>

#include <csignal>

namespace vemto::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t aBytes) {
    mSignal = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &mPrevious);
    rlimit limit = mPrevious;
    limit.rlim_cur = aBytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &mPrevious);
    signal(SIGXFSZ, mSignal);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit mPrevious{};
  sighandler_t mSignal = SIG_DFL;
};

}  // namespace vemto::test

#endif
