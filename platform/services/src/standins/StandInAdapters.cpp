/*
 * Answers the system adapter interfaces from JSON state, one kind of adapter per row of a table.
 * ListAdapters picks the row by interface id, loads that kind's document and makes one object for
 * each entry that passes the filters. An object made here keeps just the kind and index of its
 * entry; its methods open a Call on that reference, read or change the entry, and commit changes.
 * Two objects for the same entry therefore share their state through the store, not through
 * fields.
 */
#include "standins/StandInAdapters.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "mozilla/RefPtr.h"
#include "nsArray.h"
#include "nsCOMPtr.h"
#include "nsISupportsImpl.h"
#include "nsISupportsPrimitives.h"
#include "nsISystemAdapterAVCapture.h"
#include "nsISystemAdapterAudio.h"
#include "nsISystemAdapterDVB.h"
#include "nsISystemAdapterDisplayOutput.h"
#include "nsISystemAdapterIP.h"
#include "nsISystemAdapterLAN.h"
#include "nsISystemAdapterSerial.h"
#include "nsISystemAdapterWLAN.h"
#include "nsISystemAdapterWWAN.h"
#include "nsISystemAudioOutput.h"
#include "nsISystemCaptureDevice.h"
#include "nsISystemDVBCountry.h"
#include "nsISystemDVBService.h"
#include "nsISystemDisplayMode.h"
#include "nsISystemEAPSecurity.h"
#include "nsISystemIPv4Address.h"
#include "nsISystemIPv4AddressReader.h"
#include "nsISystemIPv4Setting.h"
#include "nsISystemMacAddress.h"
#include "nsISystemWPASecurity.h"
#include "nsMemory.h"
#include "nsVariantErrors.h"
#include "standins/IpSettingsUnavailable.h"
#include "standins/SerialAdapter.h"
#include "standins/StandInAccess.h"
#include "standins/StandInValues.h"

namespace vemto::standin {
namespace {

// Turns a JSON list into the count and array pair of the XPCOM interfaces. The array comes from
// malloc and belongs to the caller. An empty list, or a value that is no list, succeeds with count
// 0 and a null array.
nsresult CopyNumbers(const Json& list, uint32_t* count, uint32_t** numbers) {
  if (!count || !numbers) return NS_ERROR_NULL_POINTER;
  *count = 0;
  *numbers = nullptr;
  if (!list.is_array() || list.empty()) return NS_OK;
  auto* copy = static_cast<uint32_t*>(malloc(list.size() * sizeof(uint32_t)));
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  // ValueOr looks values up by key, so each element is wrapped in a small object under "v" to be
  // read the same way, with 0 as its fallback. The list [3, 7] gives count 2 and the numbers 3 and
  // 7.
  for (size_t i = 0; i < list.size(); ++i)
    copy[i] = ValueOr<uint32_t>(Json{{"v", list[i]}}, "v", 0);
  *count = static_cast<uint32_t>(list.size());
  *numbers = copy;
  return NS_OK;
}

// ---- IP settings of the wired, wireless and mobile adapters ----

// Hands out the object `make` builds from the call (null when it makes
// none), or null when the file asks for a null record.
template <class Out, class Make>
nsresult RecordedObject(const AdapterRef& ref, Out** out, const char* operation, Make make) {
  if (!out) return NS_ERROR_NULL_POINTER;
  *out = nullptr;
  // The output is already null at this point, so a Call that fails leaves no stale pointer behind.
  Call call(ref, operation);
  if (NS_FAILED(call.Status())) return call.Status();
  // Asked before `make` runs: a null record is a success with a null object, not an error.
  if (call.GivesNull()) return NS_OK;
  // The smart pointer takes whatever `make` returns, be it a new reference, another smart pointer
  // or nullptr, and the line after it passes the ownership to the caller.
  nsCOMPtr<Out> value = make(call);
  *out = value.forget().take();
  return NS_OK;
}

// The part that wired, wireless and mobile adapters share. It is abstract: a concrete class
// supplies the reference counting, the interface map and Sibling.
class IpAdapter : public nsISystemAdapterIP {
 public:
  VEMTO_IP_RESERVED_SLOTS
  NS_IMETHOD GetName(nsAString& aName) override { return standin::GetName(mRef, aName); }
  // Each use of these macros runs one Call per access, so a value changed in the store is seen at
  // the next read.
  VEMTO_STANDIN_READONLY(OperStatus, "operStatus", int32_t)
  VEMTO_STANDIN_READONLY(InterfaceIndex, "interfaceIndex", uint32_t)
  NS_IMETHOD GetAddresses(nsIArray** aAddresses) override {
    if (!aAddresses) return NS_ERROR_NULL_POINTER;
    // The entry is not read, but the Call still runs so that its failure reaches the caller. On
    // success the list is empty, not null.
    Call call(mRef, "GetAddresses");
    if (NS_FAILED(call.Status())) return call.Status();
    nsCOMPtr<nsIMutableArray> empty = new nsArray();
    *aAddresses = empty.forget().take();
    return NS_OK;
  }
  // "successor" is an index among the adapters of the same kind. With "successor": 2 the caller
  // gets a new object bound to entry 2; without the key, or with a negative number, it gets null
  // and success.
  NS_IMETHOD GetSuccessor(nsISystemAdapterIP** aSuccessor) override {
    if (!aSuccessor) return NS_ERROR_NULL_POINTER;
    *aSuccessor = nullptr;
    Call call(mRef, "GetSuccessor");
    if (NS_FAILED(call.Status())) return call.Status();
    // Read as a signed number so that -1 can stand for no successor; the cast to size_t comes only
    // after that test.
    int64_t successor = ValueOr<int64_t>(call.Entry(), "successor", -1);
    if (successor < 0) return NS_OK;
    *aSuccessor = Sibling(static_cast<size_t>(successor)).take();
    return NS_OK;
  }
  VEMTO_STANDIN_VALUE(AdapterFlag, "adapterFlag", bool)
  NS_IMETHOD GetMacAddress(nsISystemMacAddress** aMac) override {
    return Record(aMac, "GetMacAddress",
                  [](Call& call) { return MakeMacRecord(TextOr(call.Entry(), "mac")); });
  }
  VEMTO_STANDIN_VALUE(Dhcp, "dhcp", bool)
  NS_IMETHOD SetStaticAddress(nsISystemIPv4Address* aAddress, nsISystemIPv4Address* aNetmask,
                              nsISystemIPv4Address* aGateway, int32_t aFlags) override {
    // All three arguments are read before the Call is opened, and the first failure stops the
    // chain, so an unreadable address changes nothing.
    nsCString address, netmask, gateway;
    nsresult rv = ReadAddressText(aAddress, address);
    if (NS_SUCCEEDED(rv)) rv = ReadAddressText(aNetmask, netmask);
    if (NS_SUCCEEDED(rv)) rv = ReadAddressText(aGateway, gateway);
    if (NS_FAILED(rv)) return rv;
    Call call(mRef, "SetStaticAddress");
    if (NS_FAILED(call.Status())) return call.Status();
    // Every text is checked before the first one is stored, so a refused gateway cannot leave a
    // new address beside the old gateway.
    if (call.Refuses(address) || call.Refuses(netmask) || call.Refuses(gateway))
      return NS_ERROR_INVALID_ARG;
    Json& entry = call.Entry();
    entry["address"] = address.get();
    entry["netmask"] = netmask.get();
    entry["gateway"] = gateway.get();
    entry["staticFlags"] = aFlags;
    return call.Commit();
  }
  NS_IMETHOD GetFirstIpv4Address(nsISystemIPv4Setting** aSetting) override {
    // "address": null or "netmask": null: the record lacks that part.
    return Record(aSetting, "GetFirstIpv4Address", [](Call& call) {
      const Json& entry = call.Entry();
      const nsCString address = TextOr(entry, "address"), netmask = TextOr(entry, "netmask");
      // An explicit null and an absent key differ: only the null makes the part missing from the
      // record, while an absent key still passes on what TextOr returns. The key is tested first
      // because indexing a const Json requires that it exists.
      auto lacks = [&entry](const char* key) {
        return entry.contains(key) && entry[key].is_null();
      };
      // The pointers refer to locals of this lambda and are valid only during the call.
      return MakeIpv4Setting(lacks("address") ? nullptr : &address,
                             lacks("netmask") ? nullptr : &netmask);
    });
  }
  VEMTO_STANDIN_VALUE(DnsEnabled, "dnsEnabled", bool)
  VEMTO_STANDIN_VALUE(AutomaticDns, "automaticDns", bool)
  NS_IMETHOD SetDnsServers(nsISystemIPv4AddressReader* aPrimary,
                           nsISystemIPv4AddressReader* aSecondary) override {
    nsCString primary, secondary;
    nsresult rv = ReadAddressText(aPrimary, primary);
    if (NS_SUCCEEDED(rv)) rv = ReadAddressText(aSecondary, secondary);
    if (NS_FAILED(rv)) return rv;
    Call call(mRef, "SetDnsServers");
    if (NS_FAILED(call.Status())) return call.Status();
    if (call.Refuses(primary) || call.Refuses(secondary)) return NS_ERROR_INVALID_ARG;
    // The list has two places, primary first. A server that was not given is stored as JSON null
    // to keep its place: a null primary with a secondary becomes [null, text], and GetDnsServers
    // then returns null and the secondary.
    Json servers = Json::array();
    servers.push_back(aPrimary ? Json(primary.get()) : Json());
    servers.push_back(aSecondary ? Json(secondary.get()) : Json());
    call.Entry()["dns"] = servers;
    return call.Commit();
  }
  NS_IMETHOD GetDnsServers(nsISystemIPv4AddressReader** aPrimary,
                           nsISystemIPv4AddressReader** aSecondary) override {
    // Both pointers are checked before either is written, and both are null until a server is
    // found.
    if (!aPrimary || !aSecondary) return NS_ERROR_NULL_POINTER;
    *aPrimary = *aSecondary = nullptr;
    Call call(mRef, "GetDnsServers");
    if (NS_FAILED(call.Status())) return call.Status();
    if (call.GivesNull()) return NS_OK;
    Json servers = ValueOr<Json>(call.Entry(), "dns", Json::array());
    if (!servers.is_array()) return NS_OK;
    nsISystemIPv4AddressReader** outs[] = {aPrimary, aSecondary};
    // A list shorter than two leaves the remaining outputs null, and entries past the second are
    // ignored. An element that is not a string, such as the null SetDnsServers stores, also leaves
    // its output null.
    for (size_t i = 0; i < 2 && i < servers.size(); ++i)
      if (servers[i].is_string())
        *outs[i] = MakeAddressRecord(nsCString(servers[i].get<std::string>().c_str())).take();
    return NS_OK;
  }
  NS_IMETHOD GetGateway(nsISystemIPv4AddressReader** aGateway) override {
    return Record(aGateway, "GetGateway", [](Call& call) {
      nsCString text = TextOr(call.Entry(), "gateway");
      // An empty gateway text means there is no gateway, so the caller gets a null object with
      // success instead of a record without an address.
      return text.IsEmpty() ? nullptr : MakeAddressRecord(text);
    });
  }
  VEMTO_STANDIN_VALUE(AddressFlag, "addressFlag", bool)
  VEMTO_STANDIN_VALUE(IgmpVersion, "igmpVersion", uint16_t)

 protected:
  explicit IpAdapter(AdapterRef ref) : mRef(std::move(ref)) {}
  virtual ~IpAdapter() = default;
  // The base cannot know which class to create, so each concrete class makes another of its own
  // kind for the given index.
  virtual already_AddRefed<nsISystemAdapterIP> Sibling(size_t index) = 0;

  // Supplies the adapter's own reference to RecordedObject, so the getters name only the operation
  // and the builder.
  template <class Out, class Make>
  nsresult Record(Out** out, const char* operation, Make make) {
    return RecordedObject(mRef, out, operation, make);
  }

  // Constant for the object's lifetime: an adapter never moves to another entry, and GetSuccessor
  // makes a new object instead.
  const AdapterRef mRef;
};

// The adapter classes over IpAdapter: a sibling is one more of the same
// class, and each answers its own interface besides the IP and adapter ones.
#define VEMTO_STANDIN_IP_ADAPTER_SIBLING(_class)                           \
  already_AddRefed<nsISystemAdapterIP> Sibling(size_t index) override {    \
    nsCOMPtr<nsISystemAdapterIP> sibling = new _class({mRef.kind, index}); \
    return sibling.forget();                                               \
  }
// The concrete classes inherit nsISupports along two paths, so the map must say which one answers
// for it. It is the nsISystemAdapterIP path, and it must stay the same one, since XPCOM compares
// objects by their nsISupports pointer.
#define VEMTO_STANDIN_IP_ADAPTER_ISUPPORTS(_class, _interface)      \
  NS_IMPL_ADDREF(_class)                                            \
  NS_IMPL_RELEASE(_class)                                           \
  NS_INTERFACE_MAP_BEGIN(_class)                                    \
  NS_INTERFACE_MAP_ENTRY(nsISystemAdapterIP)                        \
  NS_INTERFACE_MAP_ENTRY(nsISystemAdapter)                          \
  NS_INTERFACE_MAP_ENTRY(_interface)                                \
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsISystemAdapterIP) \
  NS_INTERFACE_MAP_END

class LanAdapter final : public IpAdapter, public nsISystemAdapterLAN {
 public:
  // Declared in the concrete class, these override AddRef and Release of both base interfaces, so
  // the object has a single count whichever interface is used.
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit LanAdapter(AdapterRef ref) : IpAdapter(std::move(ref)) {}

  // There is no single setter because the connection value and the EAP value are written together
  // by SetConnection.
  VEMTO_STANDIN_READONLY(Connection, "connection", int16_t)
  NS_IMETHOD GetEap(nsISystemEAPSecurity** aEap) override {
    return Record(aEap, "GetEap", [](Call& call) {
      return MakeEapSecurity(ValueOr<int16_t>(call.Entry(), "eap", 0));
    });
  }
  // The EAP object is optional. Null is stored as 0, so a later GetEap builds an object from 0 and
  // does not return null for that reason.
  NS_IMETHOD SetConnection(int16_t aConnection, nsISystemEAPSecurity* aEap) override {
    int16_t eap = 0;
    if (aEap) {
      nsresult rv = aEap->GetValue(&eap);
      if (NS_FAILED(rv)) return rv;
    }
    Call call(mRef, "SetConnection");
    if (NS_FAILED(call.Status())) return call.Status();
    // Both values are set under one Call and committed once, so they are not written by separate
    // operations.
    call.Entry()["connection"] = aConnection;
    call.Entry()["eap"] = eap;
    return call.Commit();
  }

 private:
  ~LanAdapter() override = default;
  VEMTO_STANDIN_IP_ADAPTER_SIBLING(LanAdapter)
};

VEMTO_STANDIN_IP_ADAPTER_ISUPPORTS(LanAdapter, nsISystemAdapterLAN)

class WlanAdapter final : public IpAdapter, public nsISystemAdapterWLAN {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit WlanAdapter(AdapterRef ref) : IpAdapter(std::move(ref)) {}

  NS_IMETHOD GetConnectionText(nsACString& aText) override {
    // The text, flag and three values of the connection have only getters here; SetConnection
    // writes them all in one commit.
    return standin::GetText(mRef, "GetConnectionText", "connectionText", aText);
  }
  VEMTO_STANDIN_READONLY(ConnectionFlag, "connectionFlag", bool)
  VEMTO_STANDIN_READONLY(ConnectionValue1, "connectionValue1", int16_t)
  VEMTO_STANDIN_READONLY(ConnectionValue2, "connectionValue2", int16_t)
  VEMTO_STANDIN_READONLY(ConnectionValue3, "connectionValue3", int16_t)
  VEMTO_RESERVED_SLOT(8)
  NS_IMETHOD GetWpa(nsISystemWPASecurity** aWpa) override {
    return Record(aWpa, "GetWpa", [](Call& call) {
      // The WPA values sit in an object of their own inside the entry. Without it an empty object
      // is used, so both numbers fall back to 0 and a record is still made.
      Json wpa = ValueOr<Json>(call.Entry(), "wpa", Json::object());
      return MakeWpaSecurity(ValueOr<int16_t>(wpa, "value1", 0), ValueOr<int16_t>(wpa, "value2", 0),
                             TextOr(wpa, "text"));
    });
  }
  NS_IMETHOD GetEap(nsISystemEAPSecurity** aEap) override {
    return Record(aEap, "GetEap", [](Call& call) {
      return MakeEapSecurity(ValueOr<int16_t>(call.Entry(), "eap", 0));
    });
  }
  NS_IMETHOD Operation1(int32_t a, int32_t b) override {
    // The two numbers are recorded under the operation's name and have no other effect in this
    // class.
    return PassThrough(mRef, "Operation1", {a, b});
  }
  NS_IMETHOD Operation2(int32_t a, int32_t b) override {
    return PassThrough(mRef, "Operation2", {a, b});
  }
  NS_IMETHOD SetConnection(const nsACString& aText, bool aFlag, int16_t aValue1, int16_t aValue2,
                           int16_t aValue3, nsISystemEAPSecurity* aEap,
                           nsISystemWPASecurity* aWpa) override {
    // These defaults are what gets stored when the EAP or WPA object is null. The reads are
    // chained through rv, so the first getter that fails ends the method before a Call is opened.
    int16_t eap = 0, wpa1 = 0, wpa2 = 0;
    nsCString wpaText;
    nsresult rv = aEap ? aEap->GetValue(&eap) : NS_OK;
    if (NS_SUCCEEDED(rv) && aWpa) rv = aWpa->GetValue1(&wpa1);
    if (NS_SUCCEEDED(rv) && aWpa) rv = aWpa->GetValue2(&wpa2);
    if (NS_SUCCEEDED(rv) && aWpa) rv = aWpa->GetText(wpaText);
    if (NS_FAILED(rv)) return rv;
    Call call(mRef, "SetConnection");
    if (NS_FAILED(call.Status())) return call.Status();
    Json& entry = call.Entry();
    entry["connectionText"] = std::string(aText.BeginReading(), aText.Length());
    entry["connectionFlag"] = aFlag;
    entry["connectionValue1"] = aValue1;
    entry["connectionValue2"] = aValue2;
    entry["connectionValue3"] = aValue3;
    entry["eap"] = eap;
    // The whole "wpa" object is replaced, so nothing of an earlier setting survives. With a null
    // aWpa it becomes 0, 0 and an empty text.
    entry["wpa"] = {{"value1", wpa1}, {"value2", wpa2}, {"text", wpaText.get()}};
    return call.Commit();
  }

 private:
  ~WlanAdapter() override = default;
  VEMTO_STANDIN_IP_ADAPTER_SIBLING(WlanAdapter)
};

VEMTO_STANDIN_IP_ADAPTER_ISUPPORTS(WlanAdapter, nsISystemAdapterWLAN)

class WwanAdapter final : public IpAdapter, public nsISystemAdapterWWAN {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit WwanAdapter(AdapterRef ref) : IpAdapter(std::move(ref)) {}

  // Unlike the connection text of the wireless adapter, this text can be set on its own, so the
  // macro supplies both getter and setter.
  VEMTO_STANDIN_TEXT(Text, "text")
  NS_IMETHOD Operation1(int32_t a) override { return PassThrough(mRef, "Operation1", {a}); }
  NS_IMETHOD Operation2(int32_t a) override { return PassThrough(mRef, "Operation2", {a}); }

 private:
  ~WwanAdapter() override = default;
  VEMTO_STANDIN_IP_ADAPTER_SIBLING(WwanAdapter)
};

VEMTO_STANDIN_IP_ADAPTER_ISUPPORTS(WwanAdapter, nsISystemAdapterWWAN)

// ---- display outputs ----

class DisplayAdapter final : public nsISystemAdapterDisplayOutput {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit DisplayAdapter(AdapterRef ref) : mRef(std::move(ref)) {}

  NS_IMETHOD GetName(nsAString& aName) override { return standin::GetName(mRef, aName); }
  // The slot numbers count on through the named methods: GetSuccessor takes 8, the getter and
  // setter of Rotation take 15 and 16, those of PortType 19 and 20. A reserved slot answers "not
  // implemented" without opening a Call.
  VEMTO_RESERVED_SLOT(4)
  VEMTO_RESERVED_SLOT(5)
  VEMTO_RESERVED_SLOT(6)
  VEMTO_RESERVED_SLOT(7)
  NS_IMETHOD GetSuccessor(nsISystemAdapterDisplayOutput** aSuccessor) override {
    if (!aSuccessor) return NS_ERROR_NULL_POINTER;
    *aSuccessor = nullptr;
    Call call(mRef, "GetSuccessor");
    if (NS_FAILED(call.Status())) return call.Status();
    // Same convention as in the IP adapters: a missing or negative index means no successor, which
    // is a success with null.
    int64_t successor = ValueOr<int64_t>(call.Entry(), "successor", -1);
    if (successor < 0) return NS_OK;
    nsCOMPtr<nsISystemAdapterDisplayOutput> next =
        new DisplayAdapter({mRef.kind, size_t(successor)});
    *aSuccessor = next.forget().take();
    return NS_OK;
  }
  VEMTO_RESERVED_SLOT(9)
  VEMTO_RESERVED_SLOT(10)
  VEMTO_RESERVED_SLOT(11)
  VEMTO_RESERVED_SLOT(12)
  VEMTO_RESERVED_SLOT(13)
  VEMTO_RESERVED_SLOT(14)
  VEMTO_STANDIN_VALUE(Rotation, "rotation", uint32_t)
  VEMTO_RESERVED_SLOT(17)
  VEMTO_RESERVED_SLOT(18)
  VEMTO_STANDIN_VALUE(PortType, "portType", uint32_t)
  VEMTO_RESERVED_SLOT(21)
  VEMTO_RESERVED_SLOT(22)
  VEMTO_RESERVED_SLOT(23)
  VEMTO_RESERVED_SLOT(24)
  VEMTO_RESERVED_SLOT(25)
  VEMTO_RESERVED_SLOT(26)
  VEMTO_RESERVED_SLOT(27)
  VEMTO_RESERVED_SLOT(28)
  VEMTO_RESERVED_SLOT(29)
  NS_IMETHOD GetCurrentMode(nsISystemDisplayMode** aMode) override {
    // The entry stores only the label of the current mode, and the mode itself is looked up in
    // "modes". A label that matches no mode gives null with success.
    return RecordedObject(mRef, aMode, "GetCurrentMode", [](Call& call) {
      nsCOMPtr<nsISystemDisplayMode> current;
      std::string label = ValueOr<std::string>(call.Entry(), "mode", "");
      // Modes returns a copy, which the loop keeps alive until it ends. The test for `current`
      // makes the first of several modes with the same label win.
      for (const Json& mode : Modes(call))
        if (!current && ValueOr<std::string>(mode, "label", "") == label)
          current = MakeDisplayMode(mode);
      return current;
    });
  }
  // A mode is recognised by its label, not by object identity, so a record from an earlier list is
  // accepted as long as the label is still listed.
  NS_IMETHOD SetCurrentMode(nsISystemDisplayMode* aMode) override {
    if (!aMode) return NS_ERROR_INVALID_ARG;
    nsAutoString label;
    nsresult rv = aMode->GetLabel(label);
    if (NS_FAILED(rv)) return rv;
    // The entry holds labels in UTF-8, so the UTF-16 label is converted once before the
    // comparisons.
    NS_ConvertUTF16toUTF8 wanted(label);
    Call call(mRef, "SetCurrentMode");
    if (NS_FAILED(call.Status())) return call.Status();
    for (const Json& mode : Modes(call)) {
      if (ValueOr<std::string>(mode, "label", "") != wanted.get()) continue;
      call.Entry()["mode"] = wanted.get();
      return call.Commit();
    }
    // An unlisted label gets here without any change to the entry or a commit.
    return NS_ERROR_INVALID_ARG;
  }
  NS_IMETHOD GetDisplayModesList(nsIArray** aModes) override {
    if (!aModes) return NS_ERROR_NULL_POINTER;
    *aModes = nullptr;
    Call call(mRef, "GetDisplayModesList");
    if (NS_FAILED(call.Status())) return call.Status();
    if (call.GivesNull()) return NS_OK;
    // Held by its concrete class while it is filled; the finished list goes out as
    // nsIMutableArray, with its reference passed to the caller.
    RefPtr<nsArray> array = new nsArray();
    for (const Json& mode : Modes(call)) {
      nsCOMPtr<nsISystemDisplayMode> record = MakeDisplayMode(mode);
      // The false asks for a strong reference, so the array keeps the record alive after the local
      // pointer is gone.
      array->AppendElement(record, false);
    }
    *aModes = static_cast<nsIMutableArray*>(array.forget().take());
    return NS_OK;
  }
  VEMTO_RESERVED_SLOT(33)
  VEMTO_RESERVED_SLOT(34)
  NS_IMETHOD GetPortTypesList(uint32_t* aCount, uint32_t** aTypes) override {
    if (!aCount || !aTypes) return NS_ERROR_NULL_POINTER;
    Call call(mRef, "GetPortTypesList");
    if (NS_FAILED(call.Status())) return call.Status();
    // Reduces the port objects to their numbers in stored order. Ports of type 2 and 5 give count
    // 2 and the array 2, 5, which the caller then owns.
    Json numbers = Json::array();
    for (const Json& port : PortTypes(call)) numbers.push_back(ValueOr<uint32_t>(port, "type", 0));
    return CopyNumbers(numbers, aCount, aTypes);
  }
  // PortTypeToString and StringToPortType search the same list in opposite directions. The first
  // match wins, and an unknown type or text is an invalid argument that leaves the output as it
  // was.
  NS_IMETHOD PortTypeToString(uint32_t aType, nsACString& aText) override {
    Call call(mRef, "PortTypeToString");
    if (NS_FAILED(call.Status())) return call.Status();
    for (const Json& port : PortTypes(call)) {
      if (ValueOr<uint32_t>(port, "type", 0) != aType) continue;
      aText = TextOr(port, "text");
      return NS_OK;
    }
    return NS_ERROR_INVALID_ARG;
  }
  NS_IMETHOD StringToPortType(const nsACString& aText, uint32_t* aType) override {
    if (!aType) return NS_ERROR_NULL_POINTER;
    Call call(mRef, "StringToPortType");
    if (NS_FAILED(call.Status())) return call.Status();
    for (const Json& port : PortTypes(call)) {
      // The text must match exactly, including its case.
      if (!TextOr(port, "text").Equals(aText)) continue;
      *aType = ValueOr<uint32_t>(port, "type", 0);
      return NS_OK;
    }
    return NS_ERROR_INVALID_ARG;
  }

 private:
  ~DisplayAdapter() = default;
  static Json Modes(Call& call) { return ListOf(call, "modes"); }
  static Json PortTypes(Call& call) { return ListOf(call, "portTypes"); }
  // Guarantees an array to the loops above. Iterating over a JSON object or a plain value would
  // also run the loop body, so anything that is not an array is replaced by an empty one.
  static Json ListOf(Call& call, const char* key) {
    Json list = ValueOr<Json>(call.Entry(), key, Json::array());
    return list.is_array() ? list : Json::array();
  }
  const AdapterRef mRef;
};
NS_IMPL_ISUPPORTS(DisplayAdapter, nsISystemAdapterDisplayOutput, nsISystemAdapter)

// ---- audio connectors ----

// Connector name, for the adapter and its output alike.
#define VEMTO_STANDIN_CONNECTOR_NAME                                                      \
  NS_IMETHOD GetType(uint16_t* aType) override {                                          \
    if (!aType) return NS_ERROR_NULL_POINTER;                                             \
    *aType = nsISupportsPrimitive::TYPE_CSTRING;                                          \
    return NS_OK;                                                                         \
  }                                                                                       \
  NS_IMETHOD GetData(nsACString& aData) override {                                        \
    return standin::GetText(mRef, "GetData", "name", aData);                              \
  }                                                                                       \
  NS_IMETHOD SetData(const nsACString&) override { return NS_ERROR_OBJECT_IS_IMMUTABLE; } \
  NS_IMETHOD ToString(char** aText) override {                                            \
    if (!aText) return NS_ERROR_NULL_POINTER;                                             \
    nsCString name;                                                                       \
    nsresult rv = GetData(name);                                                          \
    if (NS_FAILED(rv)) return rv;                                                         \
    *aText = strdup(name.get());                                                          \
    return *aText ? NS_OK : NS_ERROR_OUT_OF_MEMORY;                                       \
  }

class AudioOutput final : public nsISystemAudioOutput, public nsISupportsCString {
 public:
  // The output has no entry of its own: GetOutput gives it the reference of its audio adapter, so
  // its flags, level and name live in the adapter's entry.
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit AudioOutput(AdapterRef ref) : mRef(std::move(ref)) {}
  VEMTO_STANDIN_VALUE(Flag1, "flag1", bool)
  VEMTO_STANDIN_VALUE(Flag2, "flag2", bool)
  VEMTO_STANDIN_VALUE(Level, "level", uint8_t)
  VEMTO_STANDIN_VALUE(Enabled, "enabled", bool)
  VEMTO_STANDIN_CONNECTOR_NAME

 private:
  ~AudioOutput() = default;
  const AdapterRef mRef;
};
// nsISupportsCString brings a second path to nsISupports; the interface listed first is the one
// that answers for it.
NS_IMPL_ISUPPORTS(AudioOutput, nsISystemAudioOutput, nsISupportsCString, nsISupportsPrimitive)

class AudioAdapter final : public nsISystemAdapterAudio, public nsISupportsCString {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit AudioAdapter(AdapterRef ref) : mRef(std::move(ref)) {}
  NS_IMETHOD GetName(nsAString& aName) override { return standin::GetName(mRef, aName); }
  VEMTO_RESERVED_SLOT(4)
  VEMTO_RESERVED_SLOT(5)
  VEMTO_RESERVED_SLOT(6)
  VEMTO_RESERVED_SLOT(7)
  VEMTO_RESERVED_SLOT(8)
  VEMTO_RESERVED_SLOT(9)
  VEMTO_RESERVED_SLOT(10)
  NS_IMETHOD GetOutput(nsISystemAudioOutput** aOutput) override {
    // Each call makes a new output object. They agree with each other because the values are in
    // the entry. The lambda can use `this` since RecordedObject runs it before returning.
    return RecordedObject(mRef, aOutput, "GetOutput", [this](Call&) {
      return nsCOMPtr<nsISystemAudioOutput>(new AudioOutput(mRef));
    });
  }
  // Adapter and output report the same connector name, because both read "name" from the same
  // entry. SetData refuses any change, and ToString returns a strdup copy that the caller must
  // free.
  VEMTO_STANDIN_CONNECTOR_NAME

 private:
  ~AudioAdapter() = default;
  const AdapterRef mRef;
};

// Written out by hand to choose the nsISystemAdapterAudio path for nsISupports. The kind table
// casts through the same interface, so both yield the same pointer.
NS_IMPL_ADDREF(AudioAdapter)
NS_IMPL_RELEASE(AudioAdapter)
NS_INTERFACE_MAP_BEGIN(AudioAdapter)
NS_INTERFACE_MAP_ENTRY(nsISystemAdapterAudio)
NS_INTERFACE_MAP_ENTRY(nsISystemAdapter)
NS_INTERFACE_MAP_ENTRY(nsISupportsCString)
NS_INTERFACE_MAP_ENTRY(nsISupportsPrimitive)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsISystemAdapterAudio)
NS_INTERFACE_MAP_END

// ---- DVB receivers ----

class DvbAdapter final : public nsISystemAdapterDVB {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit DvbAdapter(AdapterRef ref) : mRef(std::move(ref)) {}
  NS_IMETHOD GetName(nsAString& aName) override { return standin::GetName(mRef, aName); }
  VEMTO_RESERVED_SLOT(4)
  VEMTO_RESERVED_SLOT(5)
  VEMTO_RESERVED_SLOT(6)
  VEMTO_RESERVED_SLOT(7)
  NS_IMETHOD Operation1(int32_t a, int32_t b, int32_t c) override {
    return PassThrough(mRef, "Operation1", {a, b, c});
  }
  NS_IMETHOD GetSupportedCountries(nsIArray** aList) override {
    // The two lists differ only in key and maker function; List does the checks, the Call and the
    // array.
    return List(aList, "GetSupportedCountries", "countries", MakeDvbCountry);
  }
  VEMTO_RESERVED_SLOT(10)
  NS_IMETHOD GetServices(nsIArray** aList) override {
    return List(aList, "GetServices", "services", MakeDvbService);
  }
  VEMTO_RESERVED_SLOT(12)
  VEMTO_STANDIN_READONLY(Locked, "locked", bool)
  VEMTO_STANDIN_READONLY(Level, "level", int32_t)
  VEMTO_STANDIN_READONLY(Snr, "snr", uint32_t)
  VEMTO_RESERVED_SLOT(16)
  VEMTO_RESERVED_SLOT(17)
  NS_IMETHOD StartScan(nsISystemDVBCountry* aCountry) override {
    // The country is identified by its short name, which is read before the Call is opened so that
    // a failing object changes nothing.
    if (!aCountry) return NS_ERROR_INVALID_ARG;
    nsCString shortName;
    nsresult rv = aCountry->GetShortName(shortName);
    if (NS_FAILED(rv)) return rv;
    Call call(mRef, "StartScan");
    if (NS_FAILED(call.Status())) return call.Status();
    // This is a copy of the list, so writing "scanCountry" into the entry inside the loop does not
    // disturb the iteration.
    Json countries = ValueOr<Json>(call.Entry(), "countries", Json::array());
    for (const Json& country : countries) {
      if (!TextOr(country, "shortName").Equals(shortName)) continue;
      // Only the chosen country is remembered; no scan runs and the list of services stays as it
      // is.
      call.Entry()["scanCountry"] = shortName.get();
      return call.Commit();
    }
    return NS_ERROR_INVALID_ARG;
  }
  NS_IMETHOD Operation2(int32_t a, int32_t b, int32_t c) override {
    return PassThrough(mRef, "Operation2", {a, b, c});
  }
  NS_IMETHOD Operation3(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) override {
    return PassThrough(mRef, "Operation3", {a, b, c, d, e});
  }

 private:
  ~DvbAdapter() = default;
  // A template because the makers return different interfaces; each record is then held as
  // nsISupports, which is what the array stores.
  template <class Make>
  nsresult List(nsIArray** aList, const char* operation, const char* key, Make make) {
    if (!aList) return NS_ERROR_NULL_POINTER;
    *aList = nullptr;
    Call call(mRef, operation);
    if (NS_FAILED(call.Status())) return call.Status();
    // A null list is handed out only when the state asks for it. A missing key, or a value that is
    // no array, gives an empty list instead.
    if (call.GivesNull()) return NS_OK;
    RefPtr<nsArray> array = new nsArray();
    Json items = ValueOr<Json>(call.Entry(), key, Json::array());
    if (items.is_array())
      for (const Json& item : items) {
        nsCOMPtr<nsISupports> record = make(item);
        array->AppendElement(record, false);
      }
    *aList = static_cast<nsIMutableArray*>(array.forget().take());
    return NS_OK;
  }
  const AdapterRef mRef;
};
NS_IMPL_ISUPPORTS(DvbAdapter, nsISystemAdapterDVB, nsISystemAdapter)

// ---- AV capture inputs ----

class CaptureAdapter final : public nsISystemAdapterAVCapture {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit CaptureAdapter(AdapterRef ref) : mRef(std::move(ref)) {}
  NS_IMETHOD GetName(nsAString& aName) override { return standin::GetName(mRef, aName); }
  VEMTO_RESERVED_SLOT(4)
  VEMTO_RESERVED_SLOT(5)
  VEMTO_RESERVED_SLOT(6)
  NS_IMETHOD GetDevice(nsISystemCaptureDevice** aDevice) override {
    if (!aDevice) return NS_ERROR_NULL_POINTER;
    *aDevice = nullptr;
    Call call(mRef, "GetDevice");
    if (NS_FAILED(call.Status())) return call.Status();
    // The device's name comes from "deviceName", apart from the adapter's own "name".
    if (!call.GivesNull()) *aDevice = MakeCaptureDevice(TextOr(call.Entry(), "deviceName")).take();
    return NS_OK;
  }
  NS_IMETHOD Operation1(int32_t a, int32_t b, int32_t c) override {
    // All four operations record their three numbers, each under its own operation name, which is
    // what tells the records apart.
    return PassThrough(mRef, "Operation1", {a, b, c});
  }
  NS_IMETHOD Operation2(int32_t a, int32_t b, int32_t c) override {
    return PassThrough(mRef, "Operation2", {a, b, c});
  }
  NS_IMETHOD Operation3(int32_t a, int32_t b, int32_t c) override {
    return PassThrough(mRef, "Operation3", {a, b, c});
  }
  NS_IMETHOD Operation4(int32_t a, int32_t b, int32_t c) override {
    return PassThrough(mRef, "Operation4", {a, b, c});
  }
  VEMTO_RESERVED_SLOT(12)
  VEMTO_RESERVED_SLOT(13)
  NS_IMETHOD GetAudioInputs(uint32_t* aCount, uint32_t** aInputs) override {
    return Inputs(aCount, aInputs, "GetAudioInputs", "audioInputs");
  }
  NS_IMETHOD GetVideoInputs(uint32_t* aCount, uint32_t** aInputs) override {
    return Inputs(aCount, aInputs, "GetVideoInputs", "videoInputs");
  }

 private:
  ~CaptureAdapter() = default;
  // Shared by the audio and video lists. The outputs are cleared only once the Call has succeeded,
  // and a null answer is count 0 with a null array, the same as for an empty list.
  nsresult Inputs(uint32_t* aCount, uint32_t** aInputs, const char* operation, const char* key) {
    if (!aCount || !aInputs) return NS_ERROR_NULL_POINTER;
    Call call(mRef, operation);
    if (NS_FAILED(call.Status())) return call.Status();
    *aCount = 0;
    *aInputs = nullptr;
    if (call.GivesNull()) return NS_OK;
    return CopyNumbers(ValueOr<Json>(call.Entry(), key, Json::array()), aCount, aInputs);
  }
  const AdapterRef mRef;
};
NS_IMPL_ISUPPORTS(CaptureAdapter, nsISystemAdapterAVCapture, nsISystemAdapter)

struct KindEntry {
  // The interface a caller asks for; it selects the row.
  nsIID iid;
  // Names the document to load and goes into each adapter's reference. It points to a string
  // literal, so it stays valid for the whole run.
  const char* kind;
  // Makes the adapter for one entry and passes the new reference to the caller.
  already_AddRefed<nsISupports> (*make)(const AdapterRef&);
};

// A class with several interface bases cannot be converted to nsISupports directly, because the
// conversion is ambiguous. Primary names the base to go through and has to be the one the class's
// interface map uses for nsISupports.
template <class T, class Primary>
already_AddRefed<nsISupports> MakeAs(const AdapterRef& ref) {
  nsCOMPtr<nsISupports> adapter = static_cast<Primary*>(new T(ref));
  return adapter.forget();
}

// KindOf and ListAdapters both search this table, so an interface without a row is unknown to
// both. The three network kinds go through nsISystemAdapterIP, as their interface maps do. The
// serial adapter brings its own maker because its class is local to another source file.
const KindEntry kKinds[] = {
    {NS_GET_IID(nsISystemAdapterDisplayOutput), "display",
     MakeAs<DisplayAdapter, nsISystemAdapterDisplayOutput>},
    {NS_GET_IID(nsISystemAdapterAudio), "audio", MakeAs<AudioAdapter, nsISystemAdapterAudio>},
    {NS_GET_IID(nsISystemAdapterLAN), "lan", MakeAs<LanAdapter, nsISystemAdapterIP>},
    {NS_GET_IID(nsISystemAdapterWLAN), "wlan", MakeAs<WlanAdapter, nsISystemAdapterIP>},
    {NS_GET_IID(nsISystemAdapterWWAN), "wwan", MakeAs<WwanAdapter, nsISystemAdapterIP>},
    {NS_GET_IID(nsISystemAdapterDVB), "dvb", MakeAs<DvbAdapter, nsISystemAdapterDVB>},
    {NS_GET_IID(nsISystemAdapterAVCapture), "avcapture",
     MakeAs<CaptureAdapter, nsISystemAdapterAVCapture>},
    {NS_GET_IID(nsISystemAdapterSerial), "serial", MakeSerialAdapter},
};

// An empty filter accepts every entry; any other must equal the entry's text exactly.
bool Matches(const Json& entry, const char* key, const nsACString& wanted) {
  return wanted.IsEmpty() || TextOr(entry, key).Equals(wanted);
}

}  // namespace

// Returns null for an interface that has no row. The text is static, so the caller must not free
// it.
const char* KindOf(const nsIID& iid) {
  for (const auto& kind : kKinds)
    if (kind.iid.Equals(iid)) return kind.kind;
  return nullptr;
}

// The three filters must all accept an entry. With an empty type and location and the name "a",
// only the entries named "a" are listed. The result stays null on every failure, including one
// halfway through the list.
nsresult ListAdapters(const nsIID& iid, const nsACString& type, const nsACString& name,
                      const nsACString& location, nsIArray** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  const KindEntry* kind = nullptr;
  for (const auto& entry : kKinds)
    if (entry.iid.Equals(iid)) kind = &entry;
  // Checked before anything is loaded, as the row supplies the document's name.
  if (!kind) return NS_ERROR_NO_INTERFACE;
  RefPtr<nsArray> array = new nsArray();
  std::optional<Json> document;
  nsresult read = Load(kind->kind, &document);
  if (NS_FAILED(read)) return read;
  // No document means no adapters of this kind: the caller gets an empty list and success.
  // "noList": true makes the listing itself fail.
  if (document) {
    if (ValueOr<bool>(*document, "noList", false)) return NS_ERROR_FAILURE;
    Json adapters = ValueOr<Json>(*document, "adapters", Json::array());
    // The index counts all entries, not just those that match, since it becomes part of the
    // adapter's reference. If only the last of three entries passes, its adapter refers to entry
    // 2, not 0.
    for (size_t i = 0; adapters.is_array() && i < adapters.size(); ++i) {
      const Json& entry = adapters[i];
      if (!Matches(entry, "type", type) || !Matches(entry, "name", name) ||
          !Matches(entry, "location", location))
        continue;
      nsCOMPtr<nsISupports> adapter = kind->make({kind->kind, i});
      nsCOMPtr<nsISupports> asked;
      // The makers return the nsISupports pointer, while the array should hold the interface that
      // was asked for, so it is queried before being added.
      nsresult rv = adapter->QueryInterface(iid, getter_AddRefs(asked));
      if (NS_FAILED(rv)) return rv;
      rv = array->AppendElement(asked, false);
      if (NS_FAILED(rv)) return rv;
    }
  }
  *result = static_cast<nsIMutableArray*>(array.forget().take());
  return NS_OK;
}

}  // namespace vemto::standin
