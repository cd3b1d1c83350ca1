// The only way commands reach the Bluetooth module: a synchronous writer that
// reads the answer itself after flushing unread input, an asynchronous one
// that waits for the output parser on the main thread and leaves it every
// line, and the flush.
#include <algorithm>
#include <string>

#include "Log4Sequence.h"
#include "engine/BLEUtils.h"
#include "engine/PlatformSleep.h"
#include "hub/nsRadioHub.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsThreadUtils.h"
#include "prinrval.h"
#include "vemto/Clock.h"

namespace {

constexpr uint32_t kPollMicroseconds = 1000;
// An answer longer than this is no answer of the module: reading stops.
constexpr size_t kMostAnswerBytes = 4096;
constexpr uint32_t kFlushChunk = 256;
constexpr uint32_t kMiscTimeoutMicroseconds = 200000;
constexpr char kMiscCharacteristic[] = "00000000000000004000000005564D54";
constexpr int32_t kWriteProperty = 0x08;

bool Contains(const nsACString& aText, const char* aPart) {
  return aText.Find(nsDependentCString(aPart)) != kNotFound;
}

bool StartsWith(const nsACString& aText, const char* aPrefix) {
  return StringBeginsWith(aText, nsDependentCString(aPrefix));
}

}  // namespace

// Whether the answer read so far completes the command; logs the rule met.
bool nsRadioHub::AnswerIsComplete(const nsACString& aCommand, const nsACString& aAnswer,
                                  const nsACString& aExpected) {
  // Called again after each byte with the whole answer so far. The special commands return inside
  // their own branch and never reach the line feed rule at the end; a listing may run over several
  // lines, so a line feed would cut it short and END has to close it.
  if (aCommand.EqualsLiteral("LC\n") || aCommand.EqualsLiteral("LS\n")) {
    if (!Contains(aAnswer, "END")) return false;
    LOG4_DEBUG(mLogger, "Found END in response string, breaking while.");
    return true;
  }
  // A value is complete at its closing dot, as in "R,3132.", without waiting for a line feed; ERR
  // ends the wait when no value comes.
  if (StartsWith(aCommand, "CURV")) {
    if (!(Contains(aAnswer, "R,") && Contains(aAnswer, ".")) && !Contains(aAnswer, "ERR"))
      return false;
    LOG4_DEBUG(mLogger, "Found Termination for client read charac, breaking while.");
    return true;
  }
  if (aCommand.EqualsLiteral("R,1\n")) {
    if (!Contains(aAnswer, "Reboot")) return false;
    LOG4_DEBUG(mLogger, "Received Reboot while doing reboot software");
    if (!Contains(aAnswer, "CMD")) return false;
    LOG4_DEBUG(mLogger, "Received CMD while doing reboot software");
    return true;
  }
  // With an empty aExpected only "No Connection" completes the query; otherwise the expected text
  // is enough as well, once a line feed has also come.
  if (aCommand.EqualsLiteral("Q\n")) {
    if (!Contains(aAnswer, "No Connection") &&
        !(!aExpected.IsEmpty() && aAnswer.Find(aExpected) != kNotFound && Contains(aAnswer, "\n")))
      return false;
    LOG4_DEBUG(mLogger, "Found connection status return valuein response string, breaking while.");
    return true;
  }
  if (!Contains(aAnswer, "\n")) return false;
  LOG4_DEBUG(mLogger, "Found backslash in response string, breaking while.");
  return true;
}

nsresult nsRadioHub::WriteCommandBytes(const nsACString& aCommand, const char* aWriter) {
  uint32_t written = 0;
  nsresult rv = mSerialOutput
                    ? mSerialOutput->Write(aCommand.BeginReading(), aCommand.Length(), &written)
                    : NS_ERROR_NOT_INITIALIZED;
  if (NS_SUCCEEDED(rv) && written == 0) rv = NS_ERROR_FAILURE;
  if (NS_FAILED(rv)) LOG4_DEBUG(mLogger, "End with error %s", aWriter);
  return rv;
}

// The monitor is held from the flush to the last byte, so no asynchronous command can start in
// between. A timeout is not an error by itself: whatever has arrived by then comes back with
// NS_OK, and an empty answer fails. Callers therefore have to look in the answer for the text they
// need, as WriteMiscCharacteristic does with AOK.
nsresult nsRadioHub::WriteSynchronousCmd(const nsACString& aCommand, nsACString& aAnswer,
                                         uint32_t aTimeoutMicroseconds,
                                         const nsACString& aExpected) {
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  // Stays set while this function reads the input itself; every return below has to clear it
  // first.
  mSyncCommandPending = true;
  auto fail = [&](nsresult aRv) {
    LOG4_DEBUG(mLogger, "End with error %s", "WriteSynchronousCmd");
    mSyncCommandPending = false;
    return aRv;
  };

  // A leftover line would pass for the answer: an "AOK\n" still unread would complete the new
  // command at its line feed.
  nsresult rv = FlushInputStream();
  if (NS_FAILED(rv)) return fail(rv);
  aAnswer.Truncate();
  LOG4_DEBUG(mLogger, "Writing synchronous command %s ", LoggableCommand(aCommand).get());
  rv = WriteCommandBytes(aCommand, "WriteSynchronousCmd");
  if (NS_FAILED(rv)) {
    mSyncCommandPending = false;
    return rv;
  }

  // The clock starts after the write, so the timeout covers only the wait for the answer.
  const int64_t start = vemto::clock::NowMicroseconds();
  auto elapsed = [start] { return vemto::clock::NowMicroseconds() - start; };
  uint32_t lastRead = 0;
  bool done = false;
  // The deadline and the size cap are checked after every byte too, so a
  // module that never stops talking cannot keep the monitor.
  while (!done && elapsed() < aTimeoutMicroseconds) {
    vemto::radiohub::SleepMicroseconds(kPollMicroseconds);
    uint64_t available = 0;
    rv = mSerialInput ? mSerialInput->Available(&available) : NS_ERROR_NOT_INITIALIZED;
    if (NS_FAILED(rv)) return fail(rv);
    lastRead = 0;
    while (available > 0) {
      char byte = 0;
      uint32_t read = 0;
      rv = mSerialInput->Read(&byte, 1, &read);
      // A read of nothing would leave available unchanged and the inner loop could spin without
      // end, so it counts as a failure.
      if (NS_SUCCEEDED(rv) && read == 0) rv = NS_ERROR_FAILURE;
      if (NS_FAILED(rv)) return fail(rv);
      --available;
      ++lastRead;
      aAnswer.Append(byte);
      // Reading stops at the byte that completes the answer, for a listing the D of END; what
      // follows stays in the stream.
      if (AnswerIsComplete(aCommand, aAnswer, aExpected) || aAnswer.Length() >= kMostAnswerBytes ||
          elapsed() >= aTimeoutMicroseconds) {
        done = true;
        break;
      }
    }
  }
  mSyncCommandPending = false;
  if (aAnswer.IsEmpty()) {
    LOG4_DEBUG(mLogger, "Error : response is empty");
    return NS_ERROR_FAILURE;
  }
  LOG4_DEBUG(mLogger, "Read count %u in %u us : response is %s ", lastRead,
             static_cast<uint32_t>(elapsed()), PromiseFlatCString(aAnswer).get());
  return NS_OK;
}

nsresult nsRadioHub::WriteAsynchronousCmd(const nsACString& aCommand,
                                          uint32_t aTimeoutMicroseconds) {
  LOG4_DEBUG(mLogger, "Begin %s", "WriteAsynchronousCmd");
  if (NS_IsMainThread()) {
    LOG4_DEBUG(mLogger,
               "Don't call this from main thread since it would wait for inputs from "
               "itself -><-");
    return NS_ERROR_FAILURE;
  }
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  // What is still unread came before this command. The parser reads all of
  // it (a key or a connection end among it counts), but an answer among it
  // answers an earlier command and is dropped.
  uint64_t unread = 0;
  nsresult rv = mSerialInput ? mSerialInput->Available(&unread) : NS_ERROR_NOT_INITIALIZED;
  if (NS_FAILED(rv)) return rv;
  mStaleInput = unread;
  if (unread)
    LOG4_DEBUG(mLogger, "%llu bytes of module output before the command",
               (unsigned long long)unread);
  mLastResponse.Truncate();
  LOG4_DEBUG(mLogger, "Writing command %s ", LoggableCommand(aCommand).get());
  mAsyncResponseReceived = false;
  // Each command gets its own number, and 0 in mAwaitedGeneration means that none waits. If
  // command 7 times out it sets 0, and NotifyAsyncResponse drops an answer that comes before the
  // next command; command 8 then goes on only when mAnsweredGeneration is 8.
  const uint64_t generation = ++mAsyncGeneration;
  mAwaitedGeneration = generation;
  rv = WriteCommandBytes(aCommand, "WriteAsynchronousCmd");
  if (NS_FAILED(rv)) {
    mAwaitedGeneration = 0;
    return rv;
  }
  // The deadline is fixed once and each pass waits only for the rest: with 1000000 us and a
  // wake-up after 300000 for another reason, the next wait is 700000 us. Wait gives up the monitor
  // meanwhile, which lets NotifyAsyncResponse in.
  const int64_t deadline = vemto::clock::NowMicroseconds() + aTimeoutMicroseconds;
  while (!(mAsyncResponseReceived && mAnsweredGeneration == generation)) {
    const int64_t left = deadline - vemto::clock::NowMicroseconds();
    if (left <= 0) break;
    lock.Wait(PR_MicrosecondsToInterval(static_cast<uint32_t>(left)));
  }
  mAwaitedGeneration = 0;
  // The loop also ends at the deadline, so the condition is tested again. Emptying mLastResponse
  // keeps a failed command from leaving text that a caller could take for its answer.
  if (!(mAsyncResponseReceived && mAnsweredGeneration == generation)) {
    mAsyncResponseReceived = false;
    mLastResponse.Truncate();
    LOG4_DEBUG(mLogger, "Error no async response End %s", "WriteAsynchronousCmd");
    return NS_ERROR_FAILURE;
  }
  LOG4_DEBUG(mLogger, "End %s", "WriteAsynchronousCmd");
  return NS_OK;
}

nsresult nsRadioHub::WriteMiscCharacteristic(const nsACString& aValue) {
  LOG4_DEBUG(mLogger, "Begin %s", "WriteMiscCharacteristic");
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  GATTCharacteristic* misc = nullptr;
  // The lookup must succeed before misc is read, so the order of these tests matters; a
  // characteristic without the write property is treated like a missing one.
  if (!mConnectedTavrin ||
      !mConnectedTavrin->mServiceList.GetCharacteristicById(nsCString(kMiscCharacteristic),
                                                            &misc) ||
      !(misc->properties & kWriteProperty)) {
    LOG4_WARN(mLogger, "Did not find Misc characteristic");
    return NS_ERROR_FAILURE;
  }
  LOG4_DEBUG(mLogger, "Found Misc characteristic");
  nsAutoCString command("CUWV,");
  command.Append(kMiscCharacteristic);
  command.Append(',');
  command.Append(aValue);
  command.Append('\n');
  nsAutoCString answer;
  nsresult rv = WriteSynchronousCmd(command, answer, kMiscTimeoutMicroseconds, ""_ns);
  NS_ENSURE_SUCCESS(rv, rv);
  // NS_OK above says only that some text came back, so the acknowledgement is checked here.
  if (answer.Find("AOK"_ns) == kNotFound) {
    LOG4_ERROR(mLogger, "Write Misc characteristic fail");
    return NS_ERROR_FAILURE;
  }
  LOG4_DEBUG(mLogger, "Write Misc characteristic %s success ", PromiseFlatCString(aValue).get());
  return NS_OK;
}

void nsRadioHub::NotifyAsyncResponse() {
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  // An answer that comes while no command waits answers nothing.
  if (mAwaitedGeneration == 0) return;
  mAsyncResponseReceived = true;
  // Stamps the answer with the number of the command now waiting, which the loop in
  // WriteAsynchronousCmd compares with its own after NotifyAll wakes it.
  mAnsweredGeneration = mAwaitedGeneration;
  lock.NotifyAll();
}

nsresult nsRadioHub::FlushInputStream() {
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  if (!mSerialInput) return NS_OK;
  nsresult rv = mSerialInput->Available(&mBytesAvailable);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "FlushInputStream main thread-> old mBytesAvailable %llu",
             static_cast<unsigned long long>(mBytesAvailable));
  uint32_t flushed = 0;
  char chunk[kFlushChunk];
  // Only the amount Available reported above is dropped; bytes that arrive during the loop are not
  // counted in. With 600 bytes and full reads the chunks are 256, 256 and 88.
  while (mBytesAvailable > 0) {
    uint32_t read = 0;
    rv = mSerialInput->Read(
        chunk, static_cast<uint32_t>(std::min<uint64_t>(mBytesAvailable, sizeof chunk)), &read);
    NS_ENSURE_SUCCESS(rv, rv);
    if (read == 0) break;
    flushed += read;
    mBytesAvailable -= std::min<uint64_t>(read, mBytesAvailable);
  }
  mStaleInput = 0;
  LOG4_DEBUG(mLogger, "FlushInputStream -> flushed %u bytes mBytesAvailable %llu", flushed,
             static_cast<unsigned long long>(mBytesAvailable));
  return NS_OK;
}
