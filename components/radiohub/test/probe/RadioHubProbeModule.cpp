// The hub's two-process probe. Both processes record every topic the hubs
// send each other. At its profile-after-change the player's hub service is
// given a button configuration, then "radiohubprobe.go" is sent; on it the
// web-server process gives its own hub service the same configuration (and
// records the answer), and a hub of its own, whose current device is 3,
// sends that device's picture status twice: with a good etag and with one
// that would forge a field.
#include <string>

#include "ProbeRecord.h"
#include "hub/nsRadioHub.h"
#include "mozilla/Module.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIDataType.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"
#include "nsIWritableVariant.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "support/HubAccess.h"
#include "vemto/HostEnvironment.h"
#include "vemto/ModuleFactories.h"

namespace {

// {3e8b5d17-64a2-4c9f-a1d3-72f0e6b95c48}
constexpr nsCID kProbeCID = {
    0x3e8b5d17, 0x64a2, 0x4c9f, {0xa1, 0xd3, 0x72, 0xf0, 0xe6, 0xb9, 0x5c, 0x48}};
constexpr char kProbeContract[] = "@vemto/test/radiohubprobe;1";
constexpr char kGo[] = "radiohubprobe.go";
constexpr const char* kHubTopics[] = {"radioHub.setButtonConfiguration",
                                      "radioHub.tavrinStatusById"};

void Record(const std::string& aLine) { vemto::probe::Record("radiohubprobe", aLine); }

using vemto::probe::Hex;

nsCOMPtr<nsIObserverService> Topics() { return do_GetService(NS_IPCOBSERVERSERVICE_CONTRACTID); }

// {"location":2147483651,"boutonConfigurations":[{"buttonId":1,"enable":false}]}
nsCOMPtr<nsIPropertyBag> ButtonConfiguration() {
  nsCOMPtr<nsIWritablePropertyBag2> button =
      do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  nsCOMPtr<nsIWritablePropertyBag2> config =
      do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  nsCOMPtr<nsIWritableVariant> list = do_CreateInstance("@vemto/variant;1");
  if (!button || !config || !list) return nullptr;
  button->SetPropertyAsUint32(u"buttonId"_ns, 1);
  button->SetPropertyAsBool(u"enable"_ns, false);
  config->SetPropertyAsUint32(u"location"_ns, 2147483651u);
  nsISupports* element = button;
  list->SetAsArray(nsIDataType::VTYPE_INTERFACE, &NS_GET_IID(nsISupports), 1, &element);
  nsCOMPtr<nsIWritablePropertyBag> plain = do_QueryInterface(config);
  plain->SetProperty(u"boutonConfigurations"_ns, list);
  return do_QueryInterface(config);
}

void ConfigureButtons(const char* aWho) {
  nsresult rv = NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsIRadioHub> hub = do_GetService(NS_RADIOHUB_CONTRACTID);
  if (nsCOMPtr<nsIPropertyBag> config = ButtonConfiguration(); hub && config)
    rv = hub->SetButtonConfiguration(config);
  Record(std::string(aWho) + " SetButtonConfiguration " + Hex(rv));
}

void SendPictureStatus(const char* aEtag) {
  RefPtr<nsRadioHub> hub = new nsRadioHub();
  RefPtr<Tavrin> device = new Tavrin();
  device->id = "3";
  device->pictureEtag = aEtag;
  device->mLastPictureTs = "2026-01-02T03:04:05Z";
  vemto::radiohub::test::HubAccess::ConnectedTavrin(hub) = device;
  Record(std::string("NotifyTarsiloProcessPictureStatus ") + aEtag + " " +
         Hex(hub->NotifyTarsiloProcessPictureStatus()));
}

class Probe final : public nsIObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  NS_IMETHOD Observe(nsISupports*, const char* aTopic, const char16_t* aData) override {
    const std::string topic = aTopic;
    const bool player = XRE_GetProcessType() == GeckoProcessType_Default;
    if (topic == "app-startup") return Start();
    if (topic == "profile-after-change") {
      if (!player) return NS_OK;
      ConfigureButtons("player");
      nsCOMPtr<nsIObserverService> topics = Topics();
      return topics ? topics->NotifyObservers(nullptr, kGo, nullptr) : NS_ERROR_NOT_AVAILABLE;
    }
    if (topic == "xpcom-shutdown") return Stop();
    if (topic == kGo) {
      if (player) return NS_OK;
      ConfigureButtons("web-server");
      SendPictureStatus("0a1b2c3d");
      SendPictureStatus("x,UpdateTime:y");
      Record("done");
      return NS_OK;
    }
    Record("topic " + topic + " " + (aData ? NS_ConvertUTF16toUTF8(aData).get() : "(null)"));
    return NS_OK;
  }

 private:
  ~Probe() = default;

  nsresult Start() {
    nsCOMPtr<nsIObserverService> topics = Topics();
    if (!topics) return NS_ERROR_NOT_AVAILABLE;
    for (const char* topic : kHubTopics) topics->AddObserver(this, topic, false);
    topics->AddObserver(this, kGo, false);
    topics->AddObserver(this, "xpcom-shutdown", false);
    Record("started");
    return NS_OK;
  }

  nsresult Stop() {
    if (nsCOMPtr<nsIObserverService> topics = Topics()) {
      for (const char* topic : kHubTopics) topics->RemoveObserver(this, topic);
      topics->RemoveObserver(this, kGo);
      topics->RemoveObserver(this, "xpcom-shutdown");
    }
    return NS_OK;
  }
};
NS_IMPL_ISUPPORTS(Probe, nsIObserver)

const mozilla::Module::CIDEntry kCIDs[] = {
    {&kProbeCID, false, nullptr, vemto::MakeEachTime<Probe>, mozilla::Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, mozilla::Module::ANY_PROCESS},
};
const mozilla::Module::ContractIDEntry kContracts[] = {
    {kProbeContract, &kProbeCID, mozilla::Module::ANY_PROCESS},
    {nullptr, nullptr, mozilla::Module::ANY_PROCESS},
};
const mozilla::Module::CategoryEntry kCategories[] = {
    {"app-startup", "RadioHubProbe", "service,@vemto/test/radiohubprobe;1"},
    {"profile-after-change", "RadioHubProbe", "service,@vemto/test/radiohubprobe;1"},
    {nullptr, nullptr, nullptr},
};
const mozilla::Module kModule = {
    mozilla::Module::kVersion, kCIDs, kContracts, kCategories, nullptr, nullptr, nullptr,
};

}  // namespace

NSMODULE_DEFN(radiohubprobe) = &kModule;
