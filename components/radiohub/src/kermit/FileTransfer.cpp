// The server's session and its run loop.
#include "kermit/FileTransfer.h"

#include <cstring>

#include "kermit/FileOperations.h"
#include "kermit/KermitEngine.h"

namespace vemto::radiohub {

namespace {

// Leaves at least 55 characters for a name, since JoinPath refuses a root and name that do not fit
// kPathSize: 256 less 200 and the closing NUL.
constexpr int kMaxRootLength = 200;
// Silences allowed in one run, damaged packets in a row counted with them:
// the retry limit and one more.
constexpr int kRunTimeouts = kKermitRetryLimit + 1;

// The one session of the process. What FT_run hands out points into it, so it has to outlive the
// call.
struct TransferModule {
  bool open = false;
  uint32_t mode = 1;
  KermitSession session;
  KermitReport report;
};

TransferModule gTransfer;

// Filled by position: the order has to follow the fields of KermitOperations.
constexpr KermitOperations kOperations = {
    kermit::ReadLinePacket, kermit::WriteLinePacket, kermit::OpenFile,
    kermit::FileInfo,       kermit::ReadFileByte,    kermit::WriteFileData,
    kermit::CloseFile,      kermit::ListDirectory,   kermit::CheckFile,
};

enum class RunEnd { kComplete, kFailed, kTimedOut, kCommandMode };

// Feeds packets to the engine until it completes, fails or falls silent too often. Silences add up
// over the whole run, while a good packet sets the damaged count back to 0.
RunEnd Serve(KermitSession& s, KermitReport& r) {
  int timeouts = 0;
  int damaged = 0;  // in a row: a line that only brings noise ends the run too
  for (;;) {
    const int length = s.ops.readPacket(&s);
    if (length == -1) return RunEnd::kFailed;
    if (length == -3) return RunEnd::kCommandMode;
    if (length == 0) {
      // Tested before the step, so the silence that goes beyond the limit brings no further
      // retransmission.
      if (timeouts + damaged >= kRunTimeouts) break;
      ++timeouts;
    }
    const int step = kermit_step(kActionRun, &s, length, nullptr, &r);
    if (step == kStepFailed) return RunEnd::kFailed;
    if (step == kStepComplete) return RunEnd::kComplete;
    if (length > 0) damaged = s.damaged ? damaged + 1 : 0;
    if (timeouts + damaged > kRunTimeouts) break;
  }
  kermit_step(kActionError, &s, 0, "dido to", &r);
  return RunEnd::kTimedOut;
}

uint32_t KindOf(uint8_t aKind) {
  switch (aKind) {
    case kKindDir:
      return kTransferDir;
    case kKindSend:
      return kTransferSend;
    case kKindGet:
      return kTransferGet;
    default:
      return kTransferNone;
  }
}

}  // namespace

int FT_init(uint32_t aMode, const char* aRoot, int* aLine) {
  if (gTransfer.open) return 13;
  if (!aRoot || !aLine || std::strlen(aRoot) > kMaxRootLength) return 22;
  KermitSession& s = gTransfer.session;
  // Clears the operations and the line too, so both are set after it and before the first step.
  std::memset(&s, 0, sizeof s);
  std::memset(&gTransfer.report, 0, sizeof gTransfer.report);
  std::strcpy(s.root, aRoot);
  // Only the address is kept: the caller's variable must live as long as the session.
  s.line = aLine;
  s.ops = kOperations;
  kermit::ResetFileAccess();
  kermit::ResetLine();
  // What a kill in the middle of an earlier SEND left.
  kermit::RemovePartialFiles(aRoot);
  const int rc = kermit_step(kActionInit, &s, 0, nullptr, &gTransfer.report);
  gTransfer.mode = aMode;
  gTransfer.open = true;
  return rc == 0 ? 0 : 5;
}

// The reset clears what belongs to one request. Check type, prefixes and capabilities stay as the
// last exchange left them.
int FT_run(uint32_t* aKind, const char** aName, uint32_t* aResends) {
  if (!gTransfer.open || gTransfer.mode != 0) return 13;
  if (!aKind || !aName || !aResends) return 22;
  KermitSession& s = gTransfer.session;
  KermitReport& r = gTransfer.report;
  *aKind = kTransferNone;
  *aName = "";
  *aResends = 0;
  if (kermit_step(kActionReset, &s, 0, nullptr, &r) != 0) return 5;
  r.kind = kKindNone;
  const RunEnd end = Serve(s, r);
  *aResends = static_cast<uint32_t>(s.resends);
  if (r.kind == kKindDir)
    *aName = r.directoryText;
  else if (r.resultName)
    *aName = r.resultName;
  // A file still being received when the run ends is not kept.
  s.ops.closeFile(&s, 'D', kOpenWrite);
  // CloseFile returns 0 when nothing is open, so after a completed request both calls change
  // nothing.
  s.ops.closeFile(&s, 0, kOpenRead);
  s.writeOpen = s.readOpen = false;
  *aKind = end == RunEnd::kCommandMode ? kTransferEnd : KindOf(r.kind);
  switch (end) {
    case RunEnd::kComplete:
    case RunEnd::kCommandMode:
      return 0;
    case RunEnd::kTimedOut:
      return 62;
    default:
      return 5;
  }
}

int FT_deinit() {
  if (!gTransfer.open) return 13;
  kermit::ResetFileAccess();
  gTransfer.open = false;
  return 0;
}

}  // namespace vemto::radiohub
