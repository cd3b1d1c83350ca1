// Reopening the module's serial link and bringing the module back to its
// command prompt: the adapter's settings and mode, the power cycle, the
// supported-features word and the wait for "CMD".
#include <algorithm>

#include "Log4Sequence.h"
#include "engine/ModulePins.h"
#include "engine/PlatformSleep.h"
#include "hub/nsRadioHub.h"
#include "vemto/Clock.h"

using namespace vemto::radiohub::pins;

namespace {

constexpr uint32_t kSerialKind = 3;
constexpr uint32_t kDataBits = 8;
constexpr uint32_t kPadSettleUs = 1000;
constexpr uint32_t kSupportedFeaturesTimeoutUs = 100000;
constexpr uint32_t kSoftRebootTimeoutUs = 2000000;
constexpr int64_t kPromptWindowUs = 2999999;
constexpr uint32_t kPromptPollUs = 1000;
// What the prompt wait keeps of the module's chatter: the prompt is short.
constexpr uint32_t kMostPromptText = 4096;

bool Contains(const nsACString& aText, const char* aPart) {
  return aText.Find(nsDependentCString(aPart)) != kNotFound;
}

}  // namespace

nsresult nsRadioHub::InitAdapter(bool aIsSynchrone, uint32_t aFlowControl, uint32_t aBaudRate) {
  LOG4_DEBUG(mLogger, "Begin %s aIsSynchrone %d aFlowControl %u aBaudRate %u", "InitAdapter",
             int(aIsSynchrone), aFlowControl, aBaudRate);
  NS_ENSURE_TRUE(mSerialAdapter, NS_ERROR_NOT_AVAILABLE);
  mSerialOutput = nullptr;
  mSerialInput = nullptr;
  // Removed first, so the listener is never registered twice.
  nsresult rv = mSerialAdapter->RemoveListener(this);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mSerialAdapter->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mSerialAdapter->SetSettings(kSerialKind, aBaudRate, kDataBits, 0, 0, aFlowControl);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aIsSynchrone) {
    rv = mSerialAdapter->SetMode(nsISystemAdapterSerial::MODE_SYNCHRONOUS);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    rv = mSerialAdapter->SetMode(nsISystemAdapterSerial::MODE_ASYNCHRONOUS);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mSerialAdapter->AddListener(this);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = mSerialAdapter->Open();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mSerialAdapter->GetOutputStream(getter_AddRefs(mSerialOutput));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mSerialAdapter->GetInputStream(getter_AddRefs(mSerialInput));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mSerialAdapter->GetFileDescriptor(&mSerialHandle.descriptor);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "End %s", "InitAdapter");
  return NS_OK;
}

nsresult nsRadioHub::ResetBLE(bool aIsSynchrone, uint32_t aFlowControl, uint32_t aBaudRate,
                              bool aWaitCMD) {
  LOG4_DEBUG(mLogger, "Begin %s", "ResetBLE");
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  nsresult rv = Rn4020HwOff();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Rn4020HwOn();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = InitAdapter(aIsSynchrone, aFlowControl, aBaudRate);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aWaitCMD) {
    rv = WaitCMD();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  LOG4_DEBUG(mLogger, "End %s", "ResetBLE");
  return NS_OK;
}

nsresult nsRadioHub::SetSRFromFlowControlOff() {
  LOG4_DEBUG(mLogger, "Begin %s", "SetSRFromFlowControlOff");
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  // The module reads its flow-control strap from this pad while it runs
  // without flow control: driven low as a GPIO, then handed to it.
  if (NS_FAILED(WriteGpio(kGpio194, 0))) return NS_ERROR_FAILURE;
  vemto::radiohub::SleepMicroseconds(kPadSettleUs);
  nsresult rv = devmem(kPadB8, kPadGpio);
  NS_ENSURE_SUCCESS(rv, rv);
  vemto::radiohub::SleepMicroseconds(kPadSettleUs);

  nsAutoCString answer;
  rv = WriteSynchronousCmd("SR,92100300\n"_ns, answer, kSupportedFeaturesTimeoutUs, ""_ns);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!Contains(answer, "AOK")) {
    LOG4_WARN(mLogger, "Setting supported features fail");
    return NS_ERROR_FAILURE;
  }
  LOG4_DEBUG(mLogger, "Setting supported features success");
  rv = WriteSynchronousCmd("R,1\n"_ns, answer, kSoftRebootTimeoutUs, ""_ns);
  NS_ENSURE_SUCCESS(rv, rv);
  if (Contains(answer, "CMD"))
    LOG4_DEBUG(mLogger, "Reboot Success");
  else
    LOG4_WARN(mLogger, "Reboot soft fail, will do hw reboot anyway");

  rv = devmem(kPadB8, kPadLink);
  NS_ENSURE_SUCCESS(rv, rv);
  vemto::radiohub::SleepMicroseconds(kPadSettleUs);
  LOG4_DEBUG(mLogger, "End %s", "SetSRFromFlowControlOff");
  return NS_OK;
}

nsresult nsRadioHub::WaitCMD() {
  LOG4_DEBUG(mLogger, "Begin %s", "WaitCMD");
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  // What came before the reboot is no prompt of it.
  nsresult rv = FlushInputStream();
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mSerialInput, NS_ERROR_NOT_INITIALIZED);
  const int64_t start = vemto::clock::NowMicroseconds();
  nsAutoCString text;
  while (vemto::clock::NowMicroseconds() - start <= kPromptWindowUs) {
    vemto::radiohub::SleepMicroseconds(kPromptPollUs);
    uint64_t available = 0;
    rv = mSerialInput->Available(&available);
    NS_ENSURE_SUCCESS(rv, rv);
    char chunk[256];
    while (available > 0) {
      uint32_t read = 0;
      rv = mSerialInput->Read(chunk, uint32_t(std::min<uint64_t>(available, sizeof chunk)), &read);
      if (rv == NS_BASE_STREAM_WOULD_BLOCK || read == 0) break;
      NS_ENSURE_SUCCESS(rv, rv);
      available -= read;
      text.Append(chunk, read);
    }
    // A prompt split over two reads is still found: the text accumulates
    // (its oldest bytes go past the bound).
    if (text.Length() > kMostPromptText) text.Cut(0, text.Length() - kMostPromptText);
    if (Contains(text, "CMD")) {
      LOG4_DEBUG(mLogger, "Found CMD on serial port after HW reboot");
      break;
    }
  }
  LOG4_DEBUG(mLogger, "Response is %s", text.get());
  LOG4_DEBUG(mLogger, "End %s", "WaitCMD");
  return NS_OK;
}
