// The two-process probe. Both processes watch the "ipcprobe." preferences
// and the topic "ipcprobe.topic" (and "xpcom-shutdown") on the inter-process
// services, and record every notification. At its profile-after-change the
// player writes preferences, sends topics and calls the web-server
// process's "@vemto/test/ipcprobe-call;1" through a proxy (whose SetData
// writes a preference there while the player waits); then it sends
// "ipcprobe.go", on which the web-server process writes, sends and saves in
// turn. Once the file <device-root>/ipcprobe-call-now appears, the player
// calls the proxy again and records how that went.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "ProbeRecord.h"
#include "mozilla/Module.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/HostEnvironment.h"
#include "vemto/ModuleClasses.h"
#include "vemto/ModuleFactories.h"
#include "vemto/MultiProcessProxy.h"
#include "xptcall.h"

namespace {

// {6c0f3a52-9d41-4e37-b2a8-1f5c7d9e0b63}
constexpr nsCID kProbeCID = {
    0x6c0f3a52, 0x9d41, 0x4e37, {0xb2, 0xa8, 0x1f, 0x5c, 0x7d, 0x9e, 0x0b, 0x63}};
// {0d7e91b4-3c28-4a6f-8e15-b9a4c62f7d08}
constexpr nsCID kCallCID = {
    0x0d7e91b4, 0x3c28, 0x4a6f, {0x8e, 0x15, 0xb9, 0xa4, 0xc6, 0x2f, 0x7d, 0x08}};
constexpr char kProbeContract[] = "@vemto/test/ipcprobe;1";
constexpr char kCallContract[] = "@vemto/test/ipcprobe-call;1";
constexpr char kTopic[] = "ipcprobe.topic";

void Record(const std::string& line) { vemto::probe::Record("ipcprobe", line); }

using vemto::probe::Hex;

// Both processes load this module; the process type alone decides which part of the probe runs.
bool IsPlayer() { return XRE_GetProcessType() == GeckoProcessType_Default; }

nsCOMPtr<nsIPrefBranch> Prefs() { return do_GetService("@vemto/ipc/prefs;1"); }
nsCOMPtr<nsIObserverService> Topics() { return do_GetService("@vemto/ipc/observerservice;1"); }

// Gives a preference as text for the record: an integer 7 becomes "7", and every other type is
// read as a string. A failed string read gives "(none)", so a missing value still leaves a
// readable line. `prefs` must not be null.
std::string PrefText(nsIPrefBranch* prefs, const char* name) {
  int32_t type = 0;
  prefs->GetPrefType(name, &type);
  if (type == nsIPrefBranch::PREF_INT) {
    int32_t value = 0;
    prefs->GetIntPref(name, &value);
    return std::to_string(value);
  }
  char* value = nullptr;
  if (NS_FAILED(prefs->GetCharPref(name, &value))) return "(none)";
  std::string text = value;
  NS_Free(value);
  return text;
}

// The web-server process's side of the call: SetData writes a preference
// (which goes to the player, waiting in this very call).
class CallTarget final : public nsISupportsCString {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetType(uint16_t* aType) override {
    *aType = TYPE_CSTRING;
    return NS_OK;
  }
  NS_IMETHOD GetData(nsACString& aData) override {
    // The prefix shows in the player's record that the answer was made by this object and is not
    // the player's own text coming back.
    aData.Assign(("child:" + mData).c_str());
    return NS_OK;
  }
  NS_IMETHOD SetData(const nsACString& aData) override {
    // Copied by length, because an nsACString need not end in a zero.
    mData.assign(aData.BeginReading(), aData.Length());
    nsCOMPtr<nsIPrefBranch> prefs = Prefs();
    // The result of the preference write is the result of the whole call, so a failed write shows
    // up in the player's "after-call" line.
    return prefs ? prefs->SetCharPref("ipcprobe.duringCall", mData.c_str()) : NS_ERROR_FAILURE;
  }
  NS_IMETHOD ToString(char** aResult) override {
    *aResult = NS_strdup("child");
    return NS_OK;
  }

 private:
  ~CallTarget() = default;
  std::string mData;
};
NS_IMPL_ISUPPORTS(CallTarget, nsISupportsCString, nsISupportsPrimitive)

// The player's hand-written forwarding object for it.
class CallForwarder final : public nsISupportsCString {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetType(uint16_t* aType) override {
    nsXPTCVariant slot;
    // An out-parameter travels as the address of the caller's storage, which is where the answer
    // has to land; GetData and ToString do the same.
    slot.InitIndirect(aType);
    return Call(3, &slot);
  }
  NS_IMETHOD GetData(nsACString& aData) override {
    nsXPTCVariant slot;
    slot.InitIndirect(&aData);
    return Call(4, &slot);
  }
  NS_IMETHOD SetData(const nsACString& aData) override {
    nsXPTCVariant slot;
    slot.Init(nsXPTType::T_CSTRING);
    // The slot holds a plain non-const pointer, hence the cast; SetData's string is an input only.
    slot.val.p = const_cast<nsACString*>(&aData);
    return Call(5, &slot);
  }
  NS_IMETHOD ToString(char** aResult) override {
    nsXPTCVariant slot;
    slot.InitIndirect(aResult);
    return Call(6, &slot);
  }

 private:
  ~CallForwarder() = default;
  // `method` is the position in the interface's method table: nsISupports takes 0 to 2, so GetType
  // is 3, GetData 4, SetData 5 and ToString 6. The numbers must follow the order in which
  // nsISupportsCString declares its methods, or the other process runs a different one. Each of
  // these methods has one parameter, hence the fixed count of 1.
  static nsresult Call(uint16_t method, nsXPTCVariant* slot) {
    return vemto::InvokeInOtherProcess(kCallContract, NS_GET_IID(nsISupportsCString), method, 1,
                                       slot);
  }
};
NS_IMPL_ISUPPORTS(CallForwarder, nsISupportsCString, nsISupportsPrimitive)

nsresult MakeForwarder(const nsIID& aIID, void** aResult) {
  // QueryInterface adds the caller's reference; when it fails, the RefPtr drops the only one and
  // the object goes away.
  RefPtr<CallForwarder> forwarder = new CallForwarder();
  return forwarder->QueryInterface(aIID, aResult);
}

// Drives the test entirely from notifications. "app-startup" subscribes in both processes,
// "profile-after-change" runs the player's sequence, "ipcprobe.go" runs the web-server process's
// sequence, and a data-less "xpcom-shutdown" undoes the subscriptions and ends the late caller's
// thread.
class Probe final : public nsIObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  NS_IMETHOD Observe(nsISupports*, const char* aTopic, const char16_t* aData) override {
    std::string topic = aTopic;
    std::string data = aData ? NS_ConvertUTF16toUTF8(aData).get() : "(null)";
    if (topic == "app-startup") return Start();
    if (topic == "profile-after-change") return IsPlayer() ? RunPlayer() : NS_OK;
    if (topic == "nsPref:changed") {
      // The notification carries only the preference's name. The value is read now, so the line
      // shows what this process sees while it handles the change.
      nsCOMPtr<nsIPrefBranch> prefs = Prefs();
      Record("pref " + data + "=" + PrefText(prefs, data.c_str()));
      return NS_OK;
    }
    // Recorded before acting on it, so the line for "ipcprobe.go" stands ahead of everything
    // RunWebServer writes.
    Record("topic " + topic + " " + data);
    // The player subscribes to this topic too, so without the role check it could run the other
    // side's sequence itself.
    if (topic == "ipcprobe.go" && !IsPlayer()) return RunWebServer();
    if (topic == "xpcom-shutdown" && !aData) Stop();  // the host's own, not a probe's
    return NS_OK;
  }

 private:
  ~Probe() = default;

  nsresult Start() {
    nsCOMPtr<nsIPrefBranch> prefs = Prefs();
    nsCOMPtr<nsIObserverService> topics = Topics();
    // Checked before the first subscription, so a failed start leaves no observer behind.
    if (!prefs || !topics) return NS_ERROR_NOT_AVAILABLE;
    // The last argument asks for a strong reference: the service keeps this object alive until
    // Stop removes it. The name is a prefix and covers both "ipcprobe.p." and "ipcprobe.c.".
    prefs->AddObserver("ipcprobe.", this, false);
    for (const char* topic : {kTopic, "ipcprobe.go", "xpcom-shutdown"})
      topics->AddObserver(this, topic, false);
    Record("started");
    return NS_OK;
  }

  nsresult RunPlayer() {
    nsCOMPtr<nsIPrefBranch> prefs = Prefs();
    nsCOMPtr<nsIObserverService> topics = Topics();
    // One notification per real change: writing "a" again is none.
    for (auto [name, value] : {std::pair{"ipcprobe.p.a", "1"},
                               {"ipcprobe.p.b", "2"},
                               {"ipcprobe.p.a", "1"},
                               {"ipcprobe.p.c", "3"}})
      prefs->SetCharPref(name, value);
    // Three kinds of data: text outside ASCII, an empty string and null. The record keeps the last
    // two apart, as nothing after the topic against "(null)".
    topics->NotifyObservers(nullptr, kTopic, u"caf\u00e9 \u2713");
    topics->NotifyObservers(nullptr, kTopic, u"");
    topics->NotifyObservers(nullptr, kTopic, nullptr);

    nsresult rv = nsCreateMultiProcessProxy(kCallContract, NS_GET_IID(nsISupportsCString),
                                            getter_AddRefs(mProxy));
    Record("proxy " + Hex(rv));
    if (mProxy) {
      // The text holds a two-byte UTF-8 character, so a conversion on the way would show in the
      // record.
      rv = mProxy->SetData(nsAutoCString("w\xc3\xa4hrend"));
      // Read straight after the call returns, to show whether the write made inside SetData has
      // already arrived here.
      Record("after-call " + Hex(rv) + " " + PrefText(prefs, "ipcprobe.duringCall"));
      nsAutoCString data;
      // Yields "child:" followed by the text set above only if the same target object served both
      // calls.
      rv = mProxy->GetData(data);
      Record("getdata " + Hex(rv) + " " + data.get());
      char* text = nullptr;
      rv = mProxy->ToString(&text);
      Record("tostring " + Hex(rv) + " " + (text ? text : "(null)"));
      NS_Free(text);
    }
    // Sent last, so that the web-server process takes its turn after the player's writes, topics
    // and calls.
    topics->NotifyObservers(nullptr, "ipcprobe.go", nullptr);
    StartLateCaller();
    return NS_OK;
  }

  nsresult RunWebServer() {
    nsCOMPtr<nsIPrefBranch> prefs = Prefs();
    nsCOMPtr<nsIObserverService> topics = Topics();
    prefs->SetCharPref("ipcprobe.c.x", "x1");
    prefs->SetIntPref("ipcprobe.c.n", 7);
    // Reads its own writes back at once, one through each branch of PrefText; the values written
    // give "x1 7".
    Record("readback " + PrefText(prefs, "ipcprobe.c.x") + " " + PrefText(prefs, "ipcprobe.c.n"));
    // This name was just written as a string, so an integer write to it crosses types; the result
    // code is what matters here.
    Record("mismatch " + Hex(prefs->SetIntPref("ipcprobe.c.x", 1)));
    topics->NotifyObservers(nullptr, kTopic, u"\u00fc");
    topics->NotifyObservers(nullptr, kTopic, u"");
    topics->NotifyObservers(nullptr, kTopic, nullptr);
    // The host's own topic never crosses, whichever door it takes.
    topics->NotifyObservers(nullptr, "xpcom-shutdown", u"from-child");
    nsCOMPtr<nsIPrefService> service = do_QueryInterface(prefs);
    Record("save " + Hex(service ? service->SavePrefFile(nullptr) : NS_ERROR_NO_INTERFACE));
    // Marks the end of this side's sequence in the record.
    topics->NotifyObservers(nullptr, kTopic, u"child-done");
    return NS_OK;
  }

  // Calls the proxy again once the test asks for it (by a file), timing it.
  void StartLateCaller() {
    // The thread gets its own reference and so never touches mProxy, which belongs to the main
    // sequence. Without a proxy no thread is started.
    nsCOMPtr<nsISupportsCString> proxy = mProxy;
    if (!proxy) return;
    std::string trigger = vemto::GetHostEnvironment().deviceRoot + "/ipcprobe-call-now";
    // The thread uses a bare `this`, so Stop has to join it before the object goes; destroying a
    // std::thread that is still joinable would also terminate the process.
    mLateCaller = std::thread([this, proxy, trigger] {
      while (!mStopping.load() && access(trigger.c_str(), F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (mStopping.load()) return;
      // A steady clock, so that a change of the system time cannot distort the duration.
      auto begin = std::chrono::steady_clock::now();
      nsAutoCString data;
      nsresult rv = proxy->GetData(data);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - begin)
                    .count();
      Record("late-call " + Hex(rv) + " " + std::to_string(ms) + "ms");
    });
  }

  // The flag comes before the join, or a thread still waiting for its file would never end. A
  // waiting thread notices within about 20 ms, but one already in GetData holds up shutdown until
  // that call returns.
  void Stop() {
    mStopping = true;
    if (mLateCaller.joinable()) mLateCaller.join();
    mProxy = nullptr;
    if (nsCOMPtr<nsIPrefBranch> prefs = Prefs()) prefs->RemoveObserver("ipcprobe.", this);
    if (nsCOMPtr<nsIObserverService> topics = Topics())
      for (const char* topic : {kTopic, "ipcprobe.go", "xpcom-shutdown"})
        topics->RemoveObserver(this, topic);
  }

  nsCOMPtr<nsISupportsCString> mProxy;
  std::thread mLateCaller;
  std::atomic<bool> mStopping{false};
};
NS_IMPL_ISUPPORTS(Probe, nsIObserver)

nsresult LoadStep() {
  // Has to be in place before RunPlayer asks for the proxy, which names the same contract and
  // interface.
  return vemto::RegisterProxyForwarder(kCallContract, NS_GET_IID(nsISupportsCString),
                                       MakeForwarder);
}
// The registered function lives in this module, so the entry is taken out when the module unloads,
// under the same contract and interface as in LoadStep.
void UnloadStep() {
  vemto::UnregisterProxyForwarder(kCallContract, NS_GET_IID(nsISupportsCString));
}

// Both classes are registered in either process; the player reaches CallTarget through the proxy
// and not by creating its own.
constexpr vemto::ClassRow kRows[] = {
    {kProbeCID, kProbeContract, vemto::MakeEachTime<Probe>},
    {kCallCID, kCallContract, vemto::MakeEachTime<CallTarget>},
};
using Classes = vemto::ModuleClasses<kRows>;
// The "service," prefix asks for the shared instance, so both start-up topics reach the same Probe
// and its state. The row of nulls ends the table.
const mozilla::Module::CategoryEntry kCategories[] = {
    {"app-startup", "IpcProbe", "service,@vemto/test/ipcprobe;1"},
    {"profile-after-change", "IpcProbe", "service,@vemto/test/ipcprobe;1"},
    {nullptr, nullptr, nullptr},
};
const mozilla::Module kModule = {
    mozilla::Module::kVersion,
    Classes::kClasses,
    Classes::kContracts,
    kCategories,
    nullptr,
    LoadStep,
    UnloadStep,
};

}  // namespace

NSMODULE_DEFN(ipcprobe) = &kModule;
