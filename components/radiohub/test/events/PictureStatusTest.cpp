// The current device's picture status as the player process's observer
// receives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;

// Notifies a hub of process type 2 and compares the text an observer receives with the one
// expected for a given etag and hub time. A recorder registered on the topic collects the texts,
// while the test writes both values straight into the connected device. The recorder and the
// captured log are shared by the rows, so both are emptied before each notification.
class StatusRecorder final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const char16_t* aData) override {
    texts.emplace_back(NS_ConvertUTF16toUTF8(aData).get());
    return NS_OK;
  }
  std::vector<std::string> texts;

 private:
  ~StatusRecorder() = default;
};

NS_IMPL_ISUPPORTS(StatusRecorder, nsIObserver)

class PictureStatusTest : public HubFixture {};

TEST_F(PictureStatusTest, OnlyAnEtagAndAHubTimeAreSent) {
  RefPtr<StatusRecorder> recorder = new StatusRecorder();
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_IPCOBSERVERSERVICE_CONTRACTID);
  ASSERT_EQ(NS_OK, observers->AddObserver(recorder, "radioHub.tavrinStatusById", false));
  nsRadioHub* hub = MakeHub(2);
  // Without a connected device the call fails, so this check must come before the device is put in
  // place.
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, hub->NotifyTarsiloProcessPictureStatus());
  RefPtr<Tavrin> device = new Tavrin();
  device->mId = "3";
  HubAccess::ConnectedTavrin(hub) = device;
  // A refused value is sent empty and costs one error, while the other field still goes out. Seven
  // etag digits and a fraction of a second are both refused, hence 2 errors. Values that are empty
  // from the start cost none.
  const struct {
    const char* etag;
    const char* time;
    const char* sent;
    size_t errors;
  } cases[] = {
      {"0a1b2c3d", "2026-01-02T03:04:05Z",
       "TavrinId:3,BaseUri:0,Etag:0a1b2c3d,UpdateTime:2026-01-02T03:04:05Z", 0},
      {"", "", "TavrinId:3,BaseUri:0,Etag:,UpdateTime:", 0},
      {"x,UpdateTime:y", "2026-01-02T03:04:05Z",
       "TavrinId:3,BaseUri:0,Etag:,UpdateTime:2026-01-02T03:04:05Z", 1},
      {"0a1b2c3", "2026-01-02T03:04:05.5Z", "TavrinId:3,BaseUri:0,Etag:,UpdateTime:", 2},
      {"0A1B2C3D", "2026-01-02T03:04:05+01:00",
       "TavrinId:3,BaseUri:0,Etag:0A1B2C3D,UpdateTime:", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    recorder->texts.clear();
    mCapture->Clear();
    device->mPictureEtag = c.etag;
    device->mLastPictureTs = c.time;
    EXPECT_EQ(NS_OK, hub->NotifyTarsiloProcessPictureStatus());
    EXPECT_EQ(std::vector<std::string>{c.sent}, recorder->texts);
    size_t errors = 0;
    for (const auto& message : mCapture->Messages())
      errors += message.logger == "radioHub" && message.level == "ERROR";
    EXPECT_EQ(c.errors, errors);
  }
  observers->RemoveObserver(recorder, "radioHub.tavrinStatusById");
}

}  // namespace
