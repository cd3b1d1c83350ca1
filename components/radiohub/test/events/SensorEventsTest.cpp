// Sensor-event texts of the web-server process handed to the page's
// listener in the player process, and the event object it receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/nsTrsEventSensor.h"
#include "nsIClassInfo.h"
#include "support/HubFixture.h"
#include "vemto/TrsEventRecorder.h"

namespace {

using vemto::radiohub::test::HubFixture;
using vemto::test::TrsEventRecorder;

// Feeds sensor texts to a hub and checks what the page's listener gets, or which error is returned
// and logged when nothing can be delivered. A text enters through SendSensorEvent or, by topic,
// through Observe. It is split into id and data, wrapped in an event whose target is the hub, and
// passed to the listener added last. Since events keep the hub alive through their target, tests
// that receive some empty the recorders before they end. The last test builds an event without a
// hub and checks its interfaces and class information.
class SensorEventsTest : public HubFixture {};

TEST_F(SensorEventsTest, TextsDeliverOrRefuse) {
  struct Case {
    const char* text;
    nsresult result;
    uint32_t sensorId;      // when delivered
    const char* payload;    // when delivered
    const char* errorLine;  // when refused with an error of its own
  };
  // A delivered id is the text's number plus 0x08000000: 10 becomes 134217728 + 10 = 134217738.
  // Numbers 0 and 11 are refused on either side of the accepted 10. The nine characters before the
  // number are not compared, which is why nine x's pass, but the comma after it is required.
  const Case cases[] = {
      {"SensorID:3,SensorData:0A1B", NS_OK, 0x08000003, "0A1B", nullptr},
      {"SensorID:10,SensorData:", NS_OK, 134217738, "", nullptr},
      {"xxxxxxxxx4,SensorData:FF", NS_OK, 0x08000004, "FF", nullptr},
      // The data is what follows the separator, "SensorData:" in it or not.
      {"SensorID:5,SensorData:SensorData:01", NS_OK, 0x08000005, "SensorData:01", nullptr},
      {"SensorID:0,SensorData:01", NS_ERROR_FAILURE, 0, nullptr,
       "Bad sensor id 0, can't send event."},
      {"SensorID:11,SensorData:01", NS_ERROR_FAILURE, 0, nullptr,
       "Bad sensor id 11, can't send event."},
      {"SensorID:,SensorData:01", NS_ERROR_FAILURE, 0, nullptr,
       "Notification string has bad syntax"},
      {"SensorID:3;SensorData:01", NS_ERROR_FAILURE, 0, nullptr,
       "Notification string has bad syntax"},
      {"SensorID:x,SensorData:01", NS_ERROR_FAILURE, 0, nullptr, nullptr},
  };
  nsRadioHub* hub = MakeHub(0);
  RefPtr<TrsEventRecorder> listener = new TrsEventRecorder();
  ASSERT_EQ(NS_OK, hub->AddListener(listener));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    listener->events.clear();
    mCapture->Clear();
    EXPECT_EQ(c.result, hub->SendSensorEvent(nsDependentCString(c.text)));
    // A null errorLine leaves the log unchecked; for "SensorID:x" only the result and the absence
    // of an event are asserted.
    if (c.errorLine) {
      EXPECT_EQ(1u, Logged(c.errorLine));
    }
    if (NS_FAILED(c.result)) {
      EXPECT_TRUE(listener->events.empty());
      continue;
    }
    ASSERT_EQ(1u, listener->events.size());
    // The recorder keeps events under a general interface, so the sensor getters are reached by
    // query. A null result here means the event is of another kind.
    nsCOMPtr<nsITrsEventSensor> event = do_QueryInterface(listener->events[0]);
    ASSERT_TRUE(event);
    nsAutoCString type;
    nsCOMPtr<nsISupports> target;
    // The status starts at 1 so that the 0 expected below shows the getter wrote it.
    uint32_t status = 1, id = 0;
    nsAutoString payload;
    EXPECT_EQ(NS_OK, event->GetType(type));
    EXPECT_EQ(NS_OK, event->GetTarget(getter_AddRefs(target)));
    EXPECT_EQ(NS_OK, event->GetStatus(&status));
    EXPECT_EQ(NS_OK, event->GetSensorId(&id));
    EXPECT_EQ(NS_OK, event->GetDataPayload(payload));
    EXPECT_STREQ("SensorEvent", type.get());
    // In XPCOM only the pointer obtained by querying for nsISupports identifies an object.
    // Pointers to different interfaces of one object may differ, so both sides are queried before
    // they are compared.
    nsCOMPtr<nsISupports> hubIdentity = do_QueryInterface(static_cast<nsIRadioHub*>(hub));
    nsCOMPtr<nsISupports> targetIdentity = do_QueryInterface(target);
    EXPECT_EQ(hubIdentity, targetIdentity);
    EXPECT_EQ(0u, status);
    EXPECT_EQ(c.sensorId, id);
    EXPECT_EQ(std::string(c.payload), NS_ConvertUTF16toUTF8(payload).get());
  }
  listener->events.clear();  // they hold the hub (their target)
}

TEST_F(SensorEventsTest, OnlyTheLastListenerHearsAndAFailingOneIsReported) {
  nsRadioHub* hub = MakeHub(0);
  RefPtr<TrsEventRecorder> first = new TrsEventRecorder();
  // This listener records the event and then answers NS_ERROR_ABORT, which the hub must hand back
  // to the sender unchanged.
  RefPtr<TrsEventRecorder> second = new TrsEventRecorder(NS_ERROR_ABORT);
  const auto text = "SensorID:2,SensorData:AA"_ns;
  ASSERT_EQ(NS_OK, hub->AddListener(first));
  ASSERT_EQ(NS_OK, hub->AddListener(second));
  EXPECT_EQ(NS_ERROR_ABORT, hub->SendSensorEvent(text));
  EXPECT_TRUE(first->events.empty());
  EXPECT_EQ(1u, second->events.size());

  // Adding null is accepted and takes the former listener away, so the next text has nobody to go
  // to and fails with a logged error.
  ASSERT_EQ(NS_OK, hub->AddListener(nullptr));
  EXPECT_EQ(NS_ERROR_FAILURE, hub->SendSensorEvent(text));
  EXPECT_EQ(1u, Logged("TrsEventHandler not initialize"));

  // The observer hands the text on the same way.
  ASSERT_EQ(NS_OK, hub->AddListener(first));
  EXPECT_EQ(NS_OK, hub->Observe(nullptr, "radioHub.sensorEvent", u"SensorID:7,SensorData:01"));
  EXPECT_EQ(1u, first->events.size());
  // Events hold the hub (their target): the page lets them go.
  first->events.clear();
  second->events.clear();
}

TEST_F(SensorEventsTest, TheWebServerProcessRefusesAndCallsNoListener) {
  nsRadioHub* hub = MakeHub(2);
  RefPtr<TrsEventRecorder> listener = new TrsEventRecorder();
  // Adding a listener succeeds in this process type too; the refusal comes only when a text is
  // sent.
  ASSERT_EQ(NS_OK, hub->AddListener(listener));
  EXPECT_EQ(NS_ERROR_FAILURE, hub->SendSensorEvent("SensorID:3,SensorData:0A1B"_ns));
  EXPECT_EQ(1u, Logged("Webserver Process type"));
  EXPECT_TRUE(listener->events.empty());
}

TEST_F(SensorEventsTest, TheEventAnswersBothInterfacesAndItsClassInformation) {
  RefPtr<nsTrsEventSensor> event =
      new nsTrsEventSensor("SensorEvent"_ns, nullptr, NS_OK, 1, u"00"_ns);
  nsCOMPtr<nsITrsEventSensor> asSensor = do_QueryInterface(static_cast<nsITrsEventSensor*>(event));
  nsCOMPtr<nsITrsEvent> asEvent = do_QueryInterface(asSensor);
  EXPECT_EQ(static_cast<nsISupports*>(asSensor.get()), static_cast<nsISupports*>(asEvent.get()));
  nsCOMPtr<nsIClassInfo> info = do_QueryInterface(asSensor);
  nsCOMPtr<nsIClassInfo> again = do_QueryInterface(asEvent);
  ASSERT_TRUE(info);
  EXPECT_EQ(info, again);
  uint32_t count = 0, flags = 0;
  nsIID** iids = nullptr;
  ASSERT_EQ(NS_OK, info->GetInterfaces(&count, &iids));
  // This has to be an ASSERT, because the next two lines read both entries of the array.
  ASSERT_EQ(2u, count);
  EXPECT_TRUE(iids[0]->Equals(NS_GET_IID(nsITrsEvent)));
  EXPECT_TRUE(iids[1]->Equals(NS_GET_IID(nsITrsEventSensor)));
  // The caller owns the array and each IID in it, and this macro frees both.
  NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, iids);
  EXPECT_EQ(NS_OK, info->GetFlags(&flags));
  EXPECT_EQ(0x28u, flags);
  nsCOMPtr<nsISupports> helper;
  EXPECT_EQ(NS_OK, info->GetScriptableHelper(getter_AddRefs(helper)));
  EXPECT_FALSE(helper);
  EXPECT_EQ(1u, mCapture->Count("nsTrsEventSensor", "Data payload 00"));
}

}  // namespace
