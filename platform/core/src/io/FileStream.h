// The descriptor handling shared by the file input and output streams:
// opening (now or on first use), seeking, cutting, closing.
#ifndef VEMTO_FILESTREAM_H
#define VEMTO_FILESTREAM_H

#include <string>

#include "nsIFile.h"

namespace vemto::core {

class FileDescriptorState {
 public:
  ~FileDescriptorState() { Close(); }

  // ioFlags and perm as nsIFileInputStream::Init takes them; -1 picks the
  // given defaults.
  nsresult Init(nsIFile* file, int32_t ioFlags, int32_t perm, int32_t behaviorFlags,
                int32_t defaultFlags);
  // The descriptor, opening it first when the open was deferred;
  // NS_BASE_STREAM_CLOSED after Close.
  nsresult Descriptor(int* fd);
  nsresult Close();
  // Closes at the end of the data (CLOSE_ON_EOF); a later rewind may reopen.
  void CloseAtEnd();
  bool ClosedAtEnd() const { return mClosedAtEnd; }
  int32_t Behavior() const { return mBehavior; }

  nsresult Seek(int32_t whence, int64_t offset);
  nsresult Tell(int64_t* result);
  nsresult SetEOF();

 private:
  nsresult Open();

  std::string mPath;
  int mFd = -1;
  int mOpenFlags = 0;  // POSIX open flags
  int mMode = 0664;
  int32_t mBehavior = 0;
  bool mDeferred = false;  // opens on first use
  bool mClosedAtEnd = false;
};

}  // namespace vemto::core

#endif
