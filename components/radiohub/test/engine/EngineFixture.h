// A web-server-process hub whose unbuilt actions record what ran, and event
// data that counts its destruction.
#ifndef RADIOHUB_TEST_ENGINE_ENGINEFIXTURE_H
#define RADIOHUB_TEST_ENGINE_ENGINEFIXTURE_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/EngineTesting.h"
#include "hub/BringUpTesting.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"

namespace vemto::radiohub::test {

// Key data whose destructions are counted.
class CountedData final : public nsData {
 public:
  CountedData(const char* aText, std::atomic<int>* aDestroyed)
      : nsData(nsDependentCString(aText)), mDestroyed(aDestroyed) {}
  ~CountedData() override { ++*mDestroyed; }

 private:
  std::atomic<int>* mDestroyed;
};

struct RanAction {
  int state;
  std::string text;  // the key data's text, "" for none
  bool operator==(const RanAction&) const = default;
};

class EngineFixture : public HubFixture {
 protected:
  using Body = std::function<nsresult(nsRadioHub*, HubState, const NoEventData*)>;

  void SetUp() override {
    HubFixture::SetUp();
    SetBody(nullptr);
    // The engine's tests drive the module themselves: start-up's own
    // bring-up stays away from it (and starts no engine).
    vemto::radiohub::testing::SetBringUp([](nsRadioHub*) { return NS_ERROR_FAILURE; }, nullptr);
  }
  void TearDown() override {
    if (mHub) mHub->ShutdownEngine();
    testing::SetScriptedStateBody(nullptr);
    HubFixture::TearDown();
  }

  // Every unbuilt action records itself, then runs `aThen` (NS_OK when
  // none).
  void SetBody(Body aThen) {
    testing::SetScriptedStateBody(
        [this, aThen](nsRadioHub* aHub, HubState aState, const NoEventData* aData) {
          auto* key = dynamic_cast<const nsData*>(aData);
          {
            std::lock_guard<std::mutex> lock(mRanLock);
            mRan.push_back({aState, key ? std::string(key->text.get()) : std::string()});
          }
          return aThen ? aThen(aHub, aState, aData) : NS_OK;
        });
  }
  std::vector<RanAction> Ran() {
    std::lock_guard<std::mutex> lock(mRanLock);
    return mRan;
  }
  size_t RanCount() { return Ran().size(); }
  void ClearRan() {
    std::lock_guard<std::mutex> lock(mRanLock);
    mRan.clear();
  }
  nsData* Key(const char* aText) { return new CountedData(aText, &mDestroyed); }

  std::atomic<int> mDestroyed{0};

 private:
  std::mutex mRanLock;
  std::vector<RanAction> mRan;
};

}  // namespace vemto::radiohub::test

#endif
