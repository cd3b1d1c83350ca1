// The player's button configuration, as the web-server process's observer
// receives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nsComponentManagerUtils.h"
#include "nsIDataType.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"
#include "nsIWritableVariant.h"
#include "nsServiceManagerUtils.h"
#include "support/HubFixture.h"

namespace {

using vemto::radiohub::test::HubFixture;

// Keeps one entry in each vector per notification, so the same index in both describes the same
// message.
class TopicRecorder final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports* aSubject, const char*, const char16_t* aData) override {
    // Only the presence of a subject is noted, so the recorder keeps no reference to it.
    subjects.push_back(aSubject != nullptr);
    texts.emplace_back(NS_ConvertUTF16toUTF8(aData).get());
    return NS_OK;
  }
  std::vector<bool> subjects;
  std::vector<std::string> texts;

 private:
  ~TopicRecorder() = default;
};

NS_IMPL_ISUPPORTS(TopicRecorder, nsIObserver)

class ButtonConfigurationTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    mRecorder = new TopicRecorder();
    mObservers = do_GetService(NS_IPCOBSERVERSERVICE_CONTRACTID);
    ASSERT_TRUE(mObservers);
    // The last argument asks for a strong reference: the service keeps the recorder alive until
    // TearDown removes it, so a recorder left registered would go on receiving messages in later
    // tests.
    ASSERT_EQ(NS_OK, mObservers->AddObserver(mRecorder, "radioHub.setButtonConfiguration", false));
  }
  void TearDown() override {
    mObservers->RemoveObserver(mRecorder, "radioHub.setButtonConfiguration");
    mObservers = nullptr;
    HubFixture::TearDown();
  }
  static nsCOMPtr<nsIWritablePropertyBag2> NewBag() {
    return do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  }

  RefPtr<TopicRecorder> mRecorder;
  nsCOMPtr<nsIObserverService> mObservers;
};

TEST_F(ButtonConfigurationTest, TheBagCrossesAsItsJsonText) {
  nsRadioHub* hub = MakeHub(0);
  nsCOMPtr<nsIWritablePropertyBag2> button = NewBag();
  ASSERT_EQ(NS_OK, button->SetPropertyAsUint32(u"buttonId"_ns, 1));
  ASSERT_EQ(NS_OK, button->SetPropertyAsBool(u"enable"_ns, false));
  nsCOMPtr<nsIWritablePropertyBag2> config = NewBag();
  // This is bit 31 plus slot 3 (2147483648 + 3). It doesn't fit a signed 32-bit number, so the
  // text must show it unsigned.
  ASSERT_EQ(NS_OK, config->SetPropertyAsUint32(u"location"_ns, 2147483651u));
  nsCOMPtr<nsIWritableVariant> list = do_CreateInstance("@vemto/variant;1");
  ASSERT_TRUE(list);
  // A borrowed pointer, used as an array of one element; `button` keeps the bag alive meanwhile.
  nsISupports* element = button;
  ASSERT_EQ(NS_OK,
            list->SetAsArray(nsIDataType::VTYPE_INTERFACE, &NS_GET_IID(nsISupports), 1, &element));
  // The typed setters are on nsIWritablePropertyBag2, but setting a ready-made variant needs the
  // older interface of the same bag.
  nsCOMPtr<nsIWritablePropertyBag> plain = do_QueryInterface(config);
  ASSERT_EQ(NS_OK, plain->SetProperty(u"boutonConfigurations"_ns, list));
  nsCOMPtr<nsIPropertyBag> asBag = do_QueryInterface(config);
  ASSERT_EQ(NS_OK, hub->SetButtonConfiguration(asBag));

  // A bag without properties is still a valid configuration and is sent as "{}".
  nsCOMPtr<nsIPropertyBag> empty = do_QueryInterface(NewBag());
  ASSERT_EQ(NS_OK, hub->SetButtonConfiguration(empty));
  EXPECT_EQ((std::vector<std::string>{
                R"({"location":2147483651,"boutonConfigurations":[{"buttonId":1,"enable":false}]})",
                "{}"}),
            mRecorder->texts);
  // No subject goes along in either message: the text alone carries the configuration.
  EXPECT_EQ((std::vector<bool>{false, false}), mRecorder->subjects);
  EXPECT_EQ(1u, Logged("String from bag :{}"));
}

// A configuration that holds one bag in many places (as a decoded remote
// call's shared references do) is written out whole at each: past what a
// JSON text may hold it is refused, quickly, and nothing is sent.
TEST_F(ButtonConfigurationTest, AConfigurationOfSharedHalvesIsRefused) {
  nsRadioHub* hub = MakeHub(0);
  nsCOMPtr<nsIWritablePropertyBag2> config = NewBag();
  // Each round makes a bag that holds the previous one twice. After 30 rounds only 31 bags exist,
  // but written out the innermost would appear 2^30 times, over a thousand million copies of "{}".
  for (int k = 0; k < 30; ++k) {
    nsCOMPtr<nsIWritablePropertyBag2> up = NewBag();
    ASSERT_EQ(NS_OK, up->SetPropertyAsInterface(u"a"_ns, config));
    ASSERT_EQ(NS_OK, up->SetPropertyAsInterface(u"b"_ns, config));
    config = up;
  }
  nsCOMPtr<nsIPropertyBag> asBag = do_QueryInterface(config);
  // The error differs from the NS_ERROR_FAILURE of the wrong process below, so a caller can tell a
  // configuration that is too large.
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, hub->SetButtonConfiguration(asBag));
  EXPECT_TRUE(mRecorder->texts.empty());
}

TEST_F(ButtonConfigurationTest, TheWebServerProcessRefusesAndSendsNothing) {
  nsRadioHub* hub = MakeHub(2);
  // The same empty bag is accepted in process type 0 above, so the refusal here can only come from
  // the process type.
  nsCOMPtr<nsIPropertyBag> empty = do_QueryInterface(NewBag());
  EXPECT_EQ(NS_ERROR_FAILURE, hub->SetButtonConfiguration(empty));
  EXPECT_EQ(1u, Logged("Webserver Process type"));
  EXPECT_TRUE(mRecorder->texts.empty());
}

}  // namespace
