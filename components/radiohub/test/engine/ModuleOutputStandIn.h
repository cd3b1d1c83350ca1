// The module output parser's part in the engine's tests, on the main thread:
// what the hub does with each line the module prints (acknowledgements by
// state, read values, errors, the prompt after a reset, connection reports,
// key notifications and scan results), reduced to what the states need.
// The hub's own parser replaces it in the product.
#ifndef RADIOHUB_TEST_ENGINE_MODULEOUTPUTSTANDIN_H
#define RADIOHUB_TEST_ENGINE_MODULEOUTPUTSTANDIN_H

#include <string>

#include "SerialDataListener.h"
#include "engine/BLEDevice.h"
#include "nsIInputStream.h"
#include "support/HubAccess.h"
#include "vemto/Clock.h"

namespace vemto::radiohub::test {

class ModuleOutputStandIn final : public SerialDataListener {
 public:
  explicit ModuleOutputStandIn(nsRadioHub* aHub) : mHub(aHub) {}

  NS_IMETHOD OnDataAvailable(nsIInputStream* aInput) override {
    // One pass under the monitor, so that no synchronous command starts in
    // the middle of it; such a command reads its own answer.
    mozilla::ReentrantMonitorAutoEnter lock(HubAccess::Monitor(mHub));
    if (HubAccess::SyncCmdInProgress(mHub)) return NS_OK;
    char c;
    uint32_t read = 0;
    while (NS_SUCCEEDED(aInput->Read(&c, 1, &read)) && read == 1) {
      if (c == '\r') continue;
      if (c != '\n') {
        mLine += c;
        continue;
      }
      Line(mLine);
      mLine.clear();
    }
    return NS_OK;
  }

 private:
  ~ModuleOutputStandIn() override = default;

  static bool StartsWith(const std::string& aText, const char* aPrefix) {
    return aText.rfind(aPrefix, 0) == 0;
  }

  void Line(const std::string& aLine) {
    nsRadioHub* hub = mHub;
    mozilla::ReentrantMonitorAutoEnter lock(HubAccess::Monitor(hub));
    const int32_t state = HubAccess::RunningState(hub);
    if (aLine == "AOK") {
      HubAccess::EngineTimer(hub)->Cancel();
      HubAccess::SetLastResponse(hub, "AOK"_ns);
      hub->NotifyAsyncResponse();
      if (state == ST_START_SCAN && HubAccess::ResetInProgress(hub)) {
        HubAccess::ResetInProgress(hub) = false;
        HubAccess::ResetCount(hub) = 0;
      } else if (state == ST_STOP_SCAN) {
        hub->DispatchAsyncEvent(nsRadioHub::AUTHENTICATION, nullptr);
      } else if (state == ST_AUTHENTICATION) {
        hub->DispatchAsyncEvent(nsRadioHub::CONNECT_TAVRIN, nullptr);
      } else if (state == ST_CONNECT) {
        HubAccess::EngineTimer(hub)->InitWithCallback(hub, 5000, nsITimer::TYPE_ONE_SHOT);
      } else if (state == ST_STOP_CONNECTING) {
        hub->DispatchAsyncEvent(nsRadioHub::START_SM, nullptr);
      } else if (state == ST_DISCONNECT) {
        HubAccess::EngineTimer(hub)->InitWithCallback(hub, 2000, nsITimer::TYPE_ONE_SHOT);
      }
    } else if (StartsWith(aLine, "R,") && aLine.back() == '.') {
      HubAccess::SetLastResponse(hub, nsCString(aLine.substr(2, aLine.size() - 3).c_str()));
      hub->NotifyAsyncResponse();
    } else if (aLine == "ERR") {
      if (HubAccess::ResetInProgress(hub))
        hub->ResetSerialAndRetry();
      else
        hub->OnErrorReceived();
    } else if (aLine == "CMD") {
      if (HubAccess::WaitCmdAfterReset(hub) && HubAccess::ResetInProgress(hub)) {
        HubAccess::EngineTimer(hub)->Cancel();
        HubAccess::WaitCmdAfterReset(hub) = false;
        hub->DispatchAsyncEvent(nsRadioHub::START_SM, nullptr);
      }
    } else if (aLine == "Connected") {
      HubAccess::InputEventHandled(hub) = false;
      hub->DispatchAsyncEvent(nsRadioHub::CONNECTED, nullptr);
    } else if (aLine == "Connection End") {
      HubAccess::IsConnected(hub) = false;
      hub->NotifyAsyncResponse();
      hub->DispatchAsyncEvent(nsRadioHub::CONNECTION_END, nullptr);
    } else if (StartsWith(aLine, "Notify,")) {
      // "Notify,<handle>,<report, reversed>": key 1 is the sixth byte.
      const std::string value = aLine.substr(aLine.rfind(',') + 1);
      const int key = value.size() == 18 ? std::stoi(value.substr(10, 2), nullptr, 16) : 0;
      const bool function = (key >= 59 && key <= 68) || key == 87 || key == 88;
      hub->DispatchAsyncEvent(function ? nsRadioHub::HID_INPUT : nsRadioHub::RFID_INPUT,
                              new nsData(nsCString(value.c_str())));
    } else if (state == ST_START_SCAN) {
      HubAccess::LastScanInputTime(hub) = vemto::clock::NowMicroseconds();
      ScanResult(nsCString(aLine.c_str()));
    }
  }

  // A paired device's advertisement joins the window; the first one opens
  // it for 200 ms.
  void ScanResult(const nsCString& aLine) {
    nsRadioHub* hub = mHub;
    RefPtr<Tavrin> advertised = new Tavrin();
    if (!IsTavrinAdvertise(aLine) || NS_FAILED(advertised->InitFromAdvertise(aLine))) return;
    for (const RefPtr<Tavrin>& paired : HubAccess::Tavrins(hub)) {
      if (!paired || !paired->mPsn.Equals(advertised->mPsn)) continue;
      HubAccess::ScanCandidates(hub).push_back(advertised);
      if (HubAccess::WaitFirstScanResult(hub)) {
        HubAccess::WaitFirstScanResult(hub) = false;
        HubAccess::EngineTimer(hub)->InitWithCallback(hub, 200, nsITimer::TYPE_ONE_SHOT);
      }
      return;
    }
  }

  nsRadioHub* mHub;
  std::string mLine;
};

}  // namespace vemto::radiohub::test

#endif
