// Records what the process syncs to disk while a recorder lives: this test
// program's own fsync and fdatasync stand in front of the C library's (the
// storage reaches them through NSPR), note the path of each descriptor and
// pass the call on, or fail the one a test picks as a failing disk would.
// The calls that change a folder (rename, link, unlink, mkdir, rmdir and
// their *at forms) are counted the same way, and one of them can fail; the
// name each mkdir is given is noted. So are the exclusive creations of a
// file (open and openat with O_CREAT | O_EXCL), as staging files are made,
// and the writes and reads of files (write, read, pread), as records are
// kept and read back.
#ifndef WEBSERVER_TEST_SYNCRECORDER_H
#define WEBSERVER_TEST_SYNCRECORDER_H

#include <functional>
#include <string>
#include <vector>

class SyncRecorder {
 public:
  // The kinds of call a recorder counts and can fail; kSync: fsync and
  // fdatasync.
  enum class Call { kSync, kRename, kLink, kUnlink, kMkdir, kCreate, kWrite, kRead };
  // Those that make a change durable, change a folder or keep and read its
  // records, which the rows of a change fail in turn.
  static constexpr Call kCalls[] = {Call::kSync,  Call::kRename, Call::kLink, Call::kUnlink,
                                    Call::kMkdir, Call::kWrite,  Call::kRead};
  static const char* NameOf(Call aCall);

  SyncRecorder();
  ~SyncRecorder();
  SyncRecorder(const SyncRecorder&) = delete;
  SyncRecorder& operator=(const SyncRecorder&) = delete;

  // The paths synced so far, in order.
  std::vector<std::string> Synced() const;
  // The paths each mkdir so far named, as given (relative to a folder for
  // mkdirat), in order.
  std::vector<std::string> Made() const;
  // The `number`th sync from now on (1 the next) fails with `error`
  // instead of reaching the disk; 0: none.
  void FailSync(size_t number, int error);
  // How many calls of the kind were made so far.
  size_t Count(Call aCall) const;
  // The `number`th call of the kind from now on (1 the next) fails with
  // `error` and changes nothing; 0: none. One failing call at a time.
  void Fail(Call aCall, size_t number, int error);
  // Runs `action` (another process's change, as a test has it) once, just
  // before the `number`th call of the kind from now on (1 the next); its
  // own calls are neither counted nor failed.
  void OnCall(Call aCall, size_t number, std::function<void()> action);
};

#endif
