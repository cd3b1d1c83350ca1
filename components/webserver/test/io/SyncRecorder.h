// Records what the process syncs to disk while a recorder lives: this test
// program's own fsync and fdatasync stand in front of the C library's (the
// storage reaches them through NSPR), note the path of each descriptor and
// pass the call on, or fail the one a test picks as a failing disk would.
#ifndef WEBSERVER_TEST_SYNCRECORDER_H
#define WEBSERVER_TEST_SYNCRECORDER_H

#include <string>
#include <vector>

class SyncRecorder {
 public:
  SyncRecorder();
  ~SyncRecorder();
  SyncRecorder(const SyncRecorder&) = delete;
  SyncRecorder& operator=(const SyncRecorder&) = delete;

  // The paths synced so far, in order.
  std::vector<std::string> Synced() const;
  // The `number`th sync from now on (1 the next) fails with `error`
  // instead of reaching the disk; 0: none.
  void FailSync(size_t number, int error);
};

#endif
