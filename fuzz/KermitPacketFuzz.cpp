// Packets a device sends to the hub's Kermit server, through the engine
// over in-memory files. The input is a list of records, each one packet:
// [check][type][sequence][length][data...]. Check 1 to 3 frames the data
// with that block check (so the fuzzer reaches every state); any other
// value hands the bytes to the engine as they are. Whatever comes, every
// step ends in one of its results, and every packet it sends is framed
// within its bounds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kermit/KermitEngine.h"
#include "kermit/KermitFrames.h"

using namespace vemto::radiohub;

namespace {

KermitSession gSession;
KermitReport gReport;
const unsigned char kFile[] = "\x00\x0D\x13#\xCC\xCC\xCC\xCC plain text\n\n\n";
size_t gReadPosition = 0;

void Require(bool aCondition) {
  if (!aCondition) std::abort();
}

const KermitOperations kOps = {
    [](KermitSession*) { return 0; },
    [](KermitSession* s, const unsigned char* b, int n) {
      const bool fill = n == kKermitFillBytes && b[0] == 'R';
      Require(fill || (n < kKermitMaxSent && b[0] == kKermitMark && b[n - 1] == s->sendEndOfLine));
      return 0;
    },
    [](KermitSession*, const char* name, int, long) {
      gReadPosition = 0;
      return std::strlen(name) < kKermitNameSize && name[0] ? 0 : -1;
    },
    [](KermitSession*, const char*, char* date, int size, int16_t* binary) -> long {
      Require(size >= 18);
      std::strcpy(date, "20260101 00:00:00");
      *binary = 1;
      return sizeof kFile - 1;
    },
    [](KermitSession*) {
      return gReadPosition < sizeof kFile - 1 ? static_cast<int>(kFile[gReadPosition++]) : -1;
    },
    [](KermitSession*, const unsigned char*, int n) {
      Require(n >= 0 && n <= kKermitFileBufferSize);
      return 0;
    },
    [](KermitSession*, int, int) { return 0; },
    [](KermitSession*, const char*, char* out, int size, int budget) {
      Require(size >= 2 && budget > 0);
      std::strcpy(out, "[{\"filename\":\"a#b\",\"etag\":\"00000000\"}]");
      return 0;
    },
    [](KermitSession*, const char* name) { return name[0] == 'x' ? -1 : 0; },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::memset(&gSession, 0, sizeof gSession);
  gSession.ops = kOps;
  kermit_step(kActionInit, &gSession, 0, nullptr, &gReport);
  kermit_step(kActionReset, &gSession, 0, nullptr, &gReport);
  size_t at = 0;
  while (at + 4 <= size) {
    const int check = data[at];
    const unsigned char type = data[at + 1];
    const int sequence = data[at + 2] % 64;
    const size_t length = std::min<size_t>(data[at + 3] * 4, size - at - 4);
    const uint8_t* field = data + at + 4;
    at += 4 + length;
    int stored = 0;
    if (check >= 1 && check <= 3) {
      unsigned char framed[kKermitPacketSize + 16];
      const int n = kermit::FramePacket(&gSession, type, sequence, field, static_cast<int>(length),
                                        check, framed, sizeof framed);
      if (n < 3) continue;
      // Without mark and end of line; what the line reader would store at most.
      stored = std::min(n - 2, kKermitMaxStored + 1);
      std::memcpy(gSession.receivePacket, framed + 1, stored);
    } else {
      stored = static_cast<int>(std::min<size_t>(length, kKermitMaxStored + 1));
      std::memcpy(gSession.receivePacket, field, stored);
    }
    const int result = kermit_step(kActionRun, &gSession, stored, nullptr, &gReport);
    Require(result == kStepContinue || result == kStepComplete || result == kStepFailed);
    Require(std::memchr(gReport.fileName, 0, sizeof gReport.fileName) != nullptr);
    Require(std::memchr(gSession.name, 0, sizeof gSession.name) != nullptr);
    if (result != kStepContinue) kermit_step(kActionReset, &gSession, 0, nullptr, &gReport);
  }
  kermit_step(kActionError, &gSession, 0, "dido to", &gReport);
  return 0;
}
