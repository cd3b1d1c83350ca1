// The topics the hub observes, delivered as the observer service delivers
// them: each acted on in its own process only; the button configuration
// applied to a slot's flags (and the engine told), the picture status stored
// on a slot, a sensor event handed to the page.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "nsITrsEventSensor.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"
#include "vemto/TrsEventRecorder.h"

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;
using vemto::test::TrsEventRecorder;

constexpr char kButtons[] = "radioHub.setButtonConfiguration";
constexpr char kStatus[] = "radioHub.tavrinStatusById";
constexpr char kSensor[] = "radioHub.sensorEvent";
constexpr char kEngineEvent[] = "******ConfigurationInputEvent******";

class HubObserverTest : public HubFixture {
 protected:
  nsresult Tell(const char* aTopic, const char* aText) {
    if (!aText) return mHub->Observe(nullptr, aTopic, nullptr);
    return mHub->Observe(nullptr, aTopic, NS_ConvertUTF8toUTF16(aText).get());
  }
  // The engine events seen so far, once `aAtLeast` were: the engine thread
  // runs them in the order they were posted.
  size_t EngineEvents(size_t aAtLeast) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Logged(kEngineEvent) < aAtLeast && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    return Logged(kEngineEvent);
  }
  // Left, middle and right flags of the slot, "-" for none.
  std::string Flags(uint32_t aSlot) {
    mozilla::ReentrantMonitorAutoEnter lock(HubAccess::Monitor(mHub));
    const RefPtr<Tavrin>& device = HubAccess::Tavrins(mHub)[aSlot - 1];
    if (!device) return "-";
    return std::string(device->mLeftButtonStatus ? "1" : "0") +
           (device->mMiddleButtonStatus ? "1" : "0") + (device->mRightButtonStatus ? "1" : "0");
  }
  std::string Status(uint32_t aSlot) {
    const Tavrin& device = *HubAccess::Tavrins(mHub)[aSlot - 1];
    return std::string(device.mPictureEtag.get()) + "|" + device.mLastPictureTs.get();
  }
};

TEST_F(HubObserverTest, ButtonConfigurationsReachTheSlotsFlags) {
  MakeHub(2);
  struct Case {
    const char* text;
    nsresult result;  // of the configuration (Observe answers NS_OK)
    uint32_t slot;
    const char* flags;  // of that slot afterwards
  };
  const Case cases[] = {
      {R"({"location":2147483651,"boutonConfigurations":[{"buttonId":1,"enable":false},)"
       R"({"buttonId":3,"enable":true}]})",
       NS_OK, 3, "011"},
      // Bit 31 clear: no e-paper device, but the engine is told all the same.
      {R"({"location":3,"boutonConfigurations":[{"buttonId":2,"enable":false}]})", NS_OK, 3, "011"},
      // Only bits 0 to 11 name the slot.
      {R"({"location":2147487747,"boutonConfigurations":[{"buttonId":2,"enable":false}]})", NS_OK,
       3, "001"},
      {R"({"location":2147483651,"boutonConfigurations":[]})", NS_OK, 3, "001"},
      // The later of two elements for one button wins.
      {R"({"location":2147483652,"boutonConfigurations":[{"buttonId":1,"enable":false},)"
       R"({"buttonId":1,"enable":true}]})",
       NS_OK, 4, "111"},
      // What went before a bad element stays.
      {R"({"location":2147483652,"boutonConfigurations":[{"buttonId":1,"enable":false},)"
       R"({"buttonId":4,"enable":true}]})",
       NS_ERROR_FAILURE, 4, "011"},
      {R"({"location":2147483652,"boutonConfigurations":[{"buttonId":2}]})", NS_ERROR_FAILURE, 4,
       "011"},
      {R"({"location":2147483652,"boutonConfigurations":[7]})", NS_ERROR_FAILURE, 4, "011"},
      {R"({"location":2147483648,"boutonConfigurations":[]})", NS_ERROR_FAILURE, 4, "011"},
      {R"({"location":2147483659,"boutonConfigurations":[]})", NS_ERROR_FAILURE, 4, "011"},
      {R"({"location":2147483652})", NS_ERROR_FAILURE, 4, "011"},
      {R"({"location":2147483652,"boutonConfigurations":{"buttonId":1}})", NS_ERROR_FAILURE, 4,
       "011"},
      {R"({"boutonConfigurations":[]})", NS_ERROR_FAILURE, 4, "011"},
      {R"([1])", NS_ERROR_FAILURE, 4, "011"},
      {"", NS_ERROR_FAILURE, 4, "011"},
      {nullptr, NS_ERROR_FAILURE, 4, "011"},
      {"{", NS_ERROR_FAILURE, 4, "011"},
  };
  size_t events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(NS_OK, Tell(kButtons, c.text));
    // The configuration's own success shows as its End line and the event.
    if (NS_SUCCEEDED(c.result)) ++events;
    EXPECT_EQ(c.flags, Flags(c.slot));
    // A successful configuration after each case: its event comes after
    // any event of the case, so none is missed.
    ASSERT_EQ(NS_OK, Tell(kButtons, R"({"location":1})"));
    ++events;
    EXPECT_EQ(events, EngineEvents(events));
  }
  EXPECT_EQ(events, Logged("End GeckoSetButtonConfiguration"));
  EXPECT_EQ("111", Flags(1));  // start-up's blank record, untouched
  EXPECT_EQ(1u, Logged("Wrong tavrin Id in location attribute 0"));
  EXPECT_EQ(1u, Logged("Wrong tavrin Id in location attribute 11"));
}

// A slot past the table (a registry that holds fewer) is refused.
TEST_F(HubObserverTest, ASlotPastTheTableIsRefused) {
  MakeHub(2);
  HubAccess::Tavrins(mHub).resize(2);
  EXPECT_EQ(NS_OK, Tell(kButtons, R"({"location":2147483651,"boutonConfigurations":[]})"));
  EXPECT_EQ(1u, Logged("Wrong tavrin Id in location attribute 3"));
  EXPECT_EQ(2u, HubAccess::Tavrins(mHub).size());
}

TEST_F(HubObserverTest, EachTopicOnlyInItsProcess) {
  RefPtr<TrsEventRecorder> listener = new TrsEventRecorder();
  MakeHub(2);
  mHub->AddListener(listener);
  EXPECT_EQ(NS_OK, Tell(kStatus, "TavrinId:3,BaseUri:0,Etag:abc,UpdateTime:t"));
  EXPECT_EQ(NS_OK, Tell(kSensor, "SensorID:3,SensorData:0A0B"));
  EXPECT_TRUE(listener->events.empty());
  EXPECT_EQ("111", Flags(3));  // start-up's blank record, untouched
  for (const char* topic : {"quit-application", "xpcom-shutdown"})
    EXPECT_EQ(NS_OK, Tell(topic, nullptr));
  EXPECT_EQ(2u, Logged("xpcom-shutdown || quit-application"));

  mHub = nullptr;
  MakeHub(0);
  mHub->AddListener(listener);
  EXPECT_EQ(NS_OK, Tell(kButtons, R"({"location":2147483651,"boutonConfigurations":[]})"));
  EXPECT_EQ(0u, Logged("Begin GeckoSetButtonConfiguration"));
  EXPECT_EQ(NS_OK, Tell(kSensor, "SensorID:3,SensorData:0A0B"));
  ASSERT_EQ(1u, listener->events.size());
  nsCOMPtr<nsITrsEventSensor> event = do_QueryInterface(listener->events[0]);
  ASSERT_TRUE(event);
  uint32_t id = 0;
  nsAutoString data;
  event->GetSensorId(&id);
  event->GetDataPayload(data);
  EXPECT_EQ(134217731u, id);
  EXPECT_EQ("0A0B", std::string(NS_ConvertUTF16toUTF8(data).get()));
  // The player's failures are the observer's answer.
  EXPECT_EQ(NS_ERROR_FAILURE, Tell(kSensor, "SensorID:0,SensorData:0A0B"));
  for (const char* topic : {"quit-application", "xpcom-shutdown"})
    EXPECT_EQ(NS_OK, Tell(topic, nullptr));
  EXPECT_EQ(4u, Logged("xpcom-shutdown || quit-application"));
  // The event holds the hub that holds the listener.
  listener->events.clear();
}

TEST_F(HubObserverTest, PictureStatusesAreStoredOnTheirSlot) {
  MakeHub(0);
  struct Case {
    const char* text;
    nsresult result;
    uint32_t slot;       // where the status is looked at
    const char* status;  // etag|time of that slot afterwards
    const char* errorLine;
  };
  const Case cases[] = {
      {"TavrinId:3,BaseUri:0,Etag:abc,UpdateTime:t,u", NS_OK, 3, "abc|t,u", nullptr},
      {"TavrinId:3,BaseUri:0,Etag:def,UpdateTime:v", NS_OK, 3, "def|v", nullptr},
      // Any order; the update time runs to the end of the text.
      {"Etag:e4,TavrinId:4,UpdateTime:w4,BaseUri:0,x", NS_OK, 4, "e4|w4,BaseUri:0,x", nullptr},
      {"BaseUri:0,TavrinId:0x5,Etag:,UpdateTime:", NS_OK, 5, "|", nullptr},
      {"TavrinId:0,BaseUri:0,Etag:x,UpdateTime:y", NS_ERROR_FAILURE, 3, "def|v",
       "No tavrin of id 0, can't get status."},
      {"TavrinId:11,BaseUri:0,Etag:x,UpdateTime:y", NS_ERROR_FAILURE, 3, "def|v",
       "No tavrin of id 11, can't get status."},
      {"TavrinId:-1,BaseUri:0,Etag:x,UpdateTime:y", NS_ERROR_FAILURE, 3, "def|v",
       "No tavrin of id -1, can't get status."},
      {"TavrinId:x,BaseUri:0,Etag:x,UpdateTime:y", NS_ERROR_FAILURE, 3, "def|v", nullptr},
      {"TavrinId:3,BaseUri:1,Etag:x,UpdateTime:y", NS_ERROR_FAILURE, 3, "def|v",
       "File type is unknown Event unknown"},
      {"TavrinId:3,BaseUri:x,Etag:x,UpdateTime:y", NS_ERROR_FAILURE, 3, "def|v", nullptr},
      // A keyword or a comma missing: the whole text is refused.
      {"TavrinId:3,BaseUri:0,Etag:x", NS_ERROR_FAILURE, 3, "def|v",
       "Picture status lacks a field: nothing stored"},
      {"TavrinId:3,BaseUri:0,UpdateTime:y", NS_ERROR_FAILURE, 3, "def|v",
       "Picture status lacks a field: nothing stored"},
      {"UpdateTime:y,BaseUri:0,Etag:x,TavrinId:3", NS_ERROR_FAILURE, 3, "def|v",
       "Picture status lacks a field: nothing stored"},
      {"", NS_ERROR_FAILURE, 3, "def|v", "Picture status lacks a field: nothing stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mCapture->Clear();
    EXPECT_EQ(c.result, Tell(kStatus, c.text));
    EXPECT_EQ(c.status, Status(c.slot));
    if (c.errorLine) {
      EXPECT_EQ(1u, Logged(c.errorLine));
    }
  }
  // The other slots never changed.
  for (uint32_t slot : {1, 2, 6, 7, 8, 9, 10}) EXPECT_EQ("|", Status(slot)) << slot;
  EXPECT_EQ(NS_ERROR_FAILURE, Tell(kStatus, nullptr));
}

}  // namespace
