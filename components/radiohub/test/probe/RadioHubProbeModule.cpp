// The hub's two-process probe. Both processes record every topic the hubs
// send each other. At its profile-after-change the player's hub service is
// given a listener and a button configuration, then "radiohubprobe.go" is
// sent; on it the web-server process gives its own hub service the same
// configuration (and records the answer), records the flags the player's
// configuration gave slot 3 of its hub service, pairs a sensor at position 3
// there and feeds it an advertisement, and has a hub of its own, whose
// current device is 3, send that device's picture status three times: with
// a good etag, with one that would forge a field, and with the etag of the
// picture it writes into the screenshot tree. Then it sends
// "radiohubprobe.status-sent", on which the player asks its hub service
// whether device 3 shows that picture. The player records the sensor events
// its listener gets.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "ProbeRecord.h"
#include "hub/nsRadioHub.h"
#include "kermit/FileTransfer.h"
#include "mozilla/Module.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIDataType.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsISimpleEnumerator.h"
#include "nsITrsEventHandler.h"
#include "nsITrsEventSensor.h"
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
constexpr char kStatusSent[] = "radiohubprobe.status-sent";
constexpr const char* kHubTopics[] = {"radioHub.setButtonConfiguration",
                                      "radioHub.tavrinStatusById"};
// What the hub service observes once started.
constexpr const char* kHubObserved[] = {"radioHub.setButtonConfiguration",
                                        "radioHub.tavrinStatusById", "radioHub.sensorEvent"};
constexpr char kSensorMac[] = "E500AABBCC03";
constexpr char kSensorLine[] = "E500AABBCC03,0,C5,Brcst:0DFFDA03010000000A0B11223344\r\n";

void Record(const std::string& aLine) { vemto::probe::Record("radiohubprobe", aLine); }

using vemto::probe::Hex;

nsCOMPtr<nsIObserverService> Topics() { return do_GetService(NS_IPCOBSERVERSERVICE_CONTRACTID); }

// {"location":2147483651,"boutonConfigurations":[{"buttonId":1,"enable":false},
// {"buttonId":3,"enable":true}]}
nsCOMPtr<nsIPropertyBag> ButtonConfiguration() {
  nsCOMPtr<nsIWritablePropertyBag2> left = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  nsCOMPtr<nsIWritablePropertyBag2> right =
      do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  nsCOMPtr<nsIWritablePropertyBag2> config =
      do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  nsCOMPtr<nsIWritableVariant> list = do_CreateInstance("@vemto/variant;1");
  if (!left || !right || !config || !list) return nullptr;
  left->SetPropertyAsUint32(u"buttonId"_ns, 1);
  left->SetPropertyAsBool(u"enable"_ns, false);
  right->SetPropertyAsUint32(u"buttonId"_ns, 3);
  right->SetPropertyAsBool(u"enable"_ns, true);
  config->SetPropertyAsUint32(u"location"_ns, 2147483651u);
  nsISupports* elements[] = {left, right};
  list->SetAsArray(nsIDataType::VTYPE_INTERFACE, &NS_GET_IID(nsISupports), 2, elements);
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

// This process's hub service, as the object it is (the probe is built from
// the same sources).
RefPtr<nsRadioHub> HubService() {
  nsCOMPtr<nsIRadioHub> hub = do_GetService(NS_RADIOHUB_CONTRACTID);
  return static_cast<nsRadioHub*>(hub.get());
}

// The hub service joins its topics at start-up; a start-up that does not
// yet is made up for here, once.
void JoinHubToTopics(nsRadioHub* aHub) {
  nsCOMPtr<nsIObserverService> topics = Topics();
  if (!aHub || !topics) return;
  nsCOMPtr<nsISupports> hub = do_QueryInterface(static_cast<nsIObserver*>(aHub));
  for (const char* topic : kHubObserved) {
    bool joined = false;
    nsCOMPtr<nsISimpleEnumerator> observers;
    bool more = false;
    if (NS_SUCCEEDED(topics->EnumerateObservers(topic, getter_AddRefs(observers))))
      while (!joined && NS_SUCCEEDED(observers->HasMoreElements(&more)) && more) {
        nsCOMPtr<nsISupports> observer;
        observers->GetNext(getter_AddRefs(observer));
        joined = nsCOMPtr<nsISupports>(do_QueryInterface(observer)) == hub;
      }
    if (!joined) topics->AddObserver(static_cast<nsIObserver*>(aHub), topic, true);
  }
}

// The player's page listener: each sensor event as "sensor <id> <data>".
class SensorListener final : public nsITrsEventHandler {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD HandleEvent(nsITrsEvent* aEvent) override {
    nsCOMPtr<nsITrsEventSensor> sensor = do_QueryInterface(aEvent);
    uint32_t id = 0;
    nsAutoString data;
    if (sensor) {
      sensor->GetSensorId(&id);
      sensor->GetDataPayload(data);
    }
    Record("sensor " + std::to_string(id) + " " + NS_ConvertUTF16toUTF8(data).get());
    return NS_OK;
  }

 private:
  ~SensorListener() = default;
};
NS_IMPL_ISUPPORTS(SensorListener, nsITrsEventHandler)

// The flags slot 3 of the web-server process's hub holds: left, middle,
// right.
void RecordSlotFlags(nsRadioHub* aHub) {
  using vemto::radiohub::test::HubAccess;
  mozilla::ReentrantMonitorAutoEnter lock(HubAccess::Monitor(aHub));
  const std::vector<RefPtr<Tavrin>>& slots = HubAccess::Tavrins(aHub);
  std::string flags = "none";
  if (slots.size() >= 3 && slots[2])
    flags = std::string(slots[2]->mLeftButtonStatus ? "1" : "0") +
            (slots[2]->mMiddleButtonStatus ? "1" : "0") +
            (slots[2]->mRightButtonStatus ? "1" : "0");
  Record("slot 3 buttons " + flags);
}

// A sensor heard, paired at position 3, then heard again: its telegram goes
// to the player as a sensor event. Maintenance mode is on meanwhile, so
// only a host whose preference "radiohubprobe.pair-sensor" asks for it.
void PairAndHearSensor(nsRadioHub* aHub) {
  using vemto::radiohub::test::HubAccess;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  bool wanted = false;
  if (!prefs || NS_FAILED(prefs->GetBoolPref("radiohubprobe.pair-sensor", &wanted)) || !wanted)
    return;
  if (HubAccess::EnabledSensors(aHub).empty()) aHub->RetrieveFromBroadcastFileSystem();
  const nsresult heard = aHub->ProcessEnOceanAdvertise(nsDependentCString(kSensorLine));
  aHub->SetMaintenanceMode(true);
  const char* table[10] = {"", "", kSensorMac, "", "", "", "", "", "", ""};
  const nsresult paired = aHub->SetPairedDevices_sensor(table, 10);
  const nsresult told = aHub->ProcessEnOceanAdvertise(nsDependentCString(kSensorLine));
  aHub->SetMaintenanceMode(false);
  Record("sensor heard " + Hex(heard) + " paired " + Hex(paired) + " told " + Hex(told));
}

// The picture of device 3 in the screenshot tree, and its etag as the
// device lists it.
std::string WritePicture(nsRadioHub* aHub) {
  const std::string dir =
      std::string(vemto::radiohub::test::HubAccess::TmpDirPath(aHub).get()) + "/screenshot";
  mkdir(dir.c_str(), 0700);
  mkdir((dir + "/3").c_str(), 0700);
  const std::string path = dir + "/3/picture.png";
  FILE* file = fopen(path.c_str(), "w+b");
  if (!file) return "";
  fputs("a picture of device 3", file);
  fflush(file);
  uint32_t crc = 0;
  const int error = vemto::radiohub::FT_getFileCrc(file, 0, 0, &crc);
  fclose(file);
  char etag[16];
  snprintf(etag, sizeof etag, "%08lx", static_cast<unsigned long>(crc));
  return error ? "" : etag;
}

void AskFileInfo(const char* aUri) {
  RefPtr<nsRadioHub> hub = HubService();
  bool inSync = false;
  nsAutoCString time("untouched"_ns);
  const nsresult rv =
      hub ? hub->GetFileInfo(0, nsDependentCString(aUri), &inSync, time) : NS_ERROR_NOT_AVAILABLE;
  Record(std::string("GetFileInfo ") + aUri + " " + Hex(rv) + " " + (inSync ? "true" : "false") +
         " " + time.get());
}

void SendPictureStatus(const char* aEtag) {
  RefPtr<nsRadioHub> hub = new nsRadioHub();
  RefPtr<Tavrin> device = new Tavrin();
  device->mId = "3";
  device->mPictureEtag = aEtag;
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
      RefPtr<nsRadioHub> hub = HubService();
      JoinHubToTopics(hub);
      if (!player) return NS_OK;
      mListener = new SensorListener();
      mHub = hub;
      if (hub) hub->AddListener(mListener);
      ConfigureButtons("player");
      nsCOMPtr<nsIObserverService> topics = Topics();
      return topics ? topics->NotifyObservers(nullptr, kGo, nullptr) : NS_ERROR_NOT_AVAILABLE;
    }
    if (topic == "xpcom-shutdown") return Stop();
    if (topic == kGo) {
      if (player) return NS_OK;
      RefPtr<nsRadioHub> hub = HubService();
      ConfigureButtons("web-server");
      if (hub) {
        RecordSlotFlags(hub);
        PairAndHearSensor(hub);
      }
      SendPictureStatus("0a1b2c3d");
      SendPictureStatus("x,UpdateTime:y");
      const std::string etag = hub ? WritePicture(hub) : "";
      Record("picture etag " + etag);
      SendPictureStatus(etag.c_str());
      Record("done");
      nsCOMPtr<nsIObserverService> topics = Topics();
      return topics ? topics->NotifyObservers(nullptr, kStatusSent, nullptr)
                    : NS_ERROR_NOT_AVAILABLE;
    }
    if (topic == kStatusSent) {
      if (!player) return NS_OK;
      AskFileInfo("3/picture.png");
      AskFileInfo("03/picture.png");
      AskFileInfo("3/..");
      Record("asked");
      return NS_OK;
    }
    Record("topic " + topic + " " + (aData ? NS_ConvertUTF16toUTF8(aData).get() : "(null)"));
    return NS_OK;
  }

 private:
  ~Probe() = default;

  RefPtr<nsRadioHub> mHub;  // the player's, given the listener
  nsCOMPtr<nsITrsEventHandler> mListener;

  nsresult Start() {
    nsCOMPtr<nsIObserverService> topics = Topics();
    if (!topics) return NS_ERROR_NOT_AVAILABLE;
    for (const char* topic : kHubTopics) topics->AddObserver(this, topic, false);
    topics->AddObserver(this, kGo, false);
    topics->AddObserver(this, kStatusSent, false);
    topics->AddObserver(this, "xpcom-shutdown", false);
    Record("started");
    return NS_OK;
  }

  nsresult Stop() {
    if (nsCOMPtr<nsIObserverService> topics = Topics()) {
      for (const char* topic : kHubTopics) topics->RemoveObserver(this, topic);
      topics->RemoveObserver(this, kGo);
      topics->RemoveObserver(this, kStatusSent);
      topics->RemoveObserver(this, "xpcom-shutdown");
    }
    if (mHub) mHub->AddListener(nullptr);
    mHub = nullptr;
    mListener = nullptr;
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
