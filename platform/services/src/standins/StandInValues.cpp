/*
 * Builds the value records that pass between the adapters and their callers, and registers three
 * of them as classes a caller can create. In one direction the Make functions copy texts or one
 * JSON entry into a new record and hand its first reference to the caller. In the other, a caller
 * creates an address or security record, fills it through its setters and passes it in, and
 * ReadAddressText gets the text back out of whichever address interface the object answers.
 * Records keep their own copies, so they stay valid after the document they were built from is
 * gone.
 */
#include "standins/StandInValues.h"

#include <arpa/inet.h>

#include <optional>
#include <string_view>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsISupportsImpl.h"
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
#include "standins/Availability.h"
#include "vemto/AnswerValue.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/InlineISupports.h"
#include "vemto/ModuleFactories.h"

namespace vemto::standin {
namespace {

// The records' plain attributes, copied in and out as they are.
template <class Field, class Value>
nsresult Store(Field& aField, const Value& aValue) {
  // Nothing is checked here, so a setter built on this accepts any value, an empty text included.
  aField = aValue;
  return NS_OK;
}
// The two overloads are chosen by the caller's string type. They are unrelated to the store's
// Load, which reads a state file.
nsresult Load(const nsCString& aField, nsACString& aValue) {
  aValue = aField;
  return NS_OK;
}
// Texts are held as UTF-8 and widened on the way out: the two bytes C3 A9 become the single unit
// U+00E9.
nsresult Load(const nsCString& aField, nsAString& aValue) {
  CopyUTF8toUTF16(aField, aValue);
  return NS_OK;
}

// "@vemto/system/ipv4structure;1": an IPv4 address a caller fills in and
// hands to an adapter. Empty until a dotted address is stored.
class Ipv4Structure final : public nsISystemIPv4Address, public nsISystemIPv4AddressReader {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  NS_IMETHOD GetText(nsACString& aText) override { return Load(mText, aText); }
  // Both checks come before the first assignment, so a refused text leaves the earlier address and
  // its octets as they were.
  NS_IMETHOD SetText(const nsACString& aText) override {
    // The parser reads a C string: a text with a NUL would pass as its
    // first part, and the record would answer the whole of it.
    const std::string_view text(aText.BeginReading(), aText.Length());
    if (text.find('\0') != std::string_view::npos) return NS_ERROR_INVALID_ARG;
    in_addr parsed{};
    if (inet_pton(AF_INET, PromiseFlatCString(aText).get(), &parsed) != 1)
      return NS_ERROR_INVALID_ARG;
    mText = aText;
    mOctets = ntohl(parsed.s_addr);
    return NS_OK;
  }
  // Octets count from the left of the dotted text. For 0xAC100504 the shifts 24, 16, 8 and 0 give
  // 172, 16, 5 and 4.
  NS_IMETHOD GetOctet1(uint8_t* v) override { return Octet(24, v); }
  NS_IMETHOD GetOctet2(uint8_t* v) override { return Octet(16, v); }
  NS_IMETHOD GetOctet3(uint8_t* v) override { return Octet(8, v); }
  NS_IMETHOD GetOctet4(uint8_t* v) override { return Octet(0, v); }

 private:
  // Private, as in the other records here, so that a record ends through Release and cannot be put
  // on the stack or deleted directly.
  ~Ipv4Structure() = default;
  // The cast keeps the low eight bits of what the shift leaves. Before a first SetText each octet
  // answers 0.
  nsresult Octet(int shift, uint8_t* value) {
    if (!value) return NS_ERROR_NULL_POINTER;
    *value = static_cast<uint8_t>(mOctets >> shift);
    return NS_OK;
  }
  // The text and the octets describe the same address and change together in SetText; a new writer
  // has to keep both in step.
  nsCString mText;
  uint32_t mOctets = 0;
};

// nsISupports is reachable through both bases, so the map names the one to cast through. Each
// query for nsISupports then gives the same pointer, which identity comparisons rely on.
NS_IMPL_ADDREF(Ipv4Structure)
NS_IMPL_RELEASE(Ipv4Structure)
NS_INTERFACE_MAP_BEGIN(Ipv4Structure)
NS_INTERFACE_MAP_ENTRY(nsISystemIPv4Address)
NS_INTERFACE_MAP_ENTRY(nsISystemIPv4AddressReader)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsISystemIPv4Address)
NS_INTERFACE_MAP_END

// A read-only text behind one of the record interfaces that carry nothing
// else (an address as read, a MAC address).
template <typename Interface>
class TextRecord final : public Interface {
  NS_DECL_THREADSAFE_ISUPPORTS_INLINE(TextRecord, Interface)

 public:
  // The text is taken as it stands, with no check of its form, unlike Ipv4Structure::SetText.
  explicit TextRecord(const nsACString& text) : mText(text) {}
  NS_IMETHOD GetText(nsACString& aText) override { return Load(mText, aText); }

 private:
  ~TextRecord() = default;
  const nsCString mText;
};

// An address and a netmask, each of which may be missing. A null pointer given to the constructor
// becomes an empty optional and later a null record; an empty text is still a value and gives a
// record with an empty text.
class Ipv4Setting final : public nsISystemIPv4Setting {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  Ipv4Setting(const nsACString* address, const nsACString* netmask)
      : mAddress(address ? std::optional<nsCString>(*address) : std::nullopt),
        mNetmask(netmask ? std::optional<nsCString>(*netmask) : std::nullopt) {}
  NS_IMETHOD GetAddress(nsISystemIPv4AddressReader** aRecord) override {
    return Hand(mAddress, aRecord);
  }
  NS_IMETHOD Reserved4() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Reserved5() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Reserved6() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNetmask(nsISystemIPv4AddressReader** aRecord) override {
    return Hand(mNetmask, aRecord);
  }

 private:
  ~Ipv4Setting() = default;
  // A missing text is answered with NS_OK and a null record, so callers must test the pointer as
  // well as the code. Otherwise each call makes a new record, and take() passes its reference on
  // to the caller.
  static nsresult Hand(const std::optional<nsCString>& text, nsISystemIPv4AddressReader** aRecord) {
    if (!aRecord) return NS_ERROR_NULL_POINTER;
    *aRecord = text ? MakeAddressRecord(*text).take() : nullptr;
    return NS_OK;
  }
  const std::optional<nsCString> mAddress;
  const std::optional<nsCString> mNetmask;
};
NS_IMPL_ISUPPORTS(Ipv4Setting, nsISystemIPv4Setting)

// "@vemto/system/eapsecurity;1".
class EapSecurity final : public nsISystemEAPSecurity {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  EapSecurity() = default;
  // For a record made from a stored value; the default constructor leaves 0 for one that a caller
  // creates and fills in.
  explicit EapSecurity(int16_t value) : mValue(value) {}
  NS_IMETHOD GetValue(int16_t* aValue) override { return AnswerValue(aValue, mValue); }
  NS_IMETHOD SetValue(int16_t aValue) override { return Store(mValue, aValue); }

 private:
  ~EapSecurity() = default;
  int16_t mValue = 0;
};
NS_IMPL_ISUPPORTS(EapSecurity, nsISystemEAPSecurity)

// "@vemto/system/wpasecurity;1".
class WpaSecurity final : public nsISystemWPASecurity {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  WpaSecurity() = default;
  // All three values at once, for a record made from stored settings. A record created by contract
  // starts with 0, 0 and an empty text.
  WpaSecurity(int16_t value1, int16_t value2, const nsACString& text)
      : mValue1(value1), mValue2(value2), mText(text) {}
  NS_IMETHOD GetValue1(int16_t* aValue) override { return AnswerValue(aValue, mValue1); }
  NS_IMETHOD SetValue1(int16_t aValue) override { return Store(mValue1, aValue); }
  NS_IMETHOD GetValue2(int16_t* aValue) override { return AnswerValue(aValue, mValue2); }
  NS_IMETHOD SetValue2(int16_t aValue) override { return Store(mValue2, aValue); }
  NS_IMETHOD GetText(nsACString& aText) override { return Load(mText, aText); }
  NS_IMETHOD SetText(const nsACString& aText) override { return Store(mText, aText); }

 private:
  ~WpaSecurity() = default;
  int16_t mValue1 = 0;
  int16_t mValue2 = 0;
  nsCString mText;
};
NS_IMPL_ISUPPORTS(WpaSecurity, nsISystemWPASecurity)

class DisplayMode final : public nsISystemDisplayMode {
 public:
  // The numbers go through ValueOr, so a missing key or one of another type, such as a width given
  // as a string, reads as 0 and does not fail the record.
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit DisplayMode(const Json& mode)
      : mLabel(TextOr(mode, "label")),
        mWidth(ValueOr<uint32_t>(mode, "width", 0)),
        mHeight(ValueOr<uint32_t>(mode, "height", 0)),
        mRefreshRate(ValueOr<uint16_t>(mode, "refreshRate", 0)) {}
  NS_IMETHOD GetLabel(nsAString& aLabel) override { return Load(mLabel, aLabel); }
  NS_IMETHOD GetWidth(uint32_t* v) override { return AnswerValue(v, mWidth); }
  NS_IMETHOD GetHeight(uint32_t* v) override { return AnswerValue(v, mHeight); }
  NS_IMETHOD GetRefreshRate(uint16_t* v) override { return AnswerValue(v, mRefreshRate); }

 private:
  ~DisplayMode() = default;
  // Const, since the interface as implemented here has getters alone; a mode is picked by handing
  // the record back, not by editing it.
  const nsCString mLabel;
  const uint32_t mWidth;
  const uint32_t mHeight;
  const uint16_t mRefreshRate;
};
NS_IMPL_ISUPPORTS(DisplayMode, nsISystemDisplayMode)

class DvbCountry final : public nsISystemDVBCountry {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit DvbCountry(const Json& country)
      : mShortName(TextOr(country, "shortName")), mFullName(TextOr(country, "fullName")) {}
  NS_IMETHOD GetShortName(nsACString& v) override { return Load(mShortName, v); }
  // Changes this copy and leaves the entry it was read from alone.
  NS_IMETHOD SetShortName(const nsACString& v) override { return Store(mShortName, v); }
  NS_IMETHOD GetFullName(nsACString& v) override { return Load(mFullName, v); }
  NS_IMETHOD SetFullName(const nsACString& v) override { return Store(mFullName, v); }

 private:
  ~DvbCountry() = default;
  nsCString mShortName;
  nsCString mFullName;
};
NS_IMPL_ISUPPORTS(DvbCountry, nsISystemDVBCountry)

class DvbService final : public nsISystemDVBService {
 public:
  // As with display modes, a number missing from the entry reads as 0. Unlike them, a service can
  // be edited after it is made.
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit DvbService(const Json& service)
      : mName(TextOr(service, "name")),
        mFrequency(ValueOr<uint32_t>(service, "frequency", 0)),
        mBandwidth(ValueOr<uint32_t>(service, "bandwidth", 0)),
        mId(ValueOr<uint16_t>(service, "id", 0)) {}
  NS_IMETHOD GetName(nsACString& v) override { return Load(mName, v); }
  NS_IMETHOD SetName(const nsACString& v) override { return Store(mName, v); }
  NS_IMETHOD GetFrequency(uint32_t* v) override { return AnswerValue(v, mFrequency); }
  NS_IMETHOD SetFrequency(uint32_t v) override { return Store(mFrequency, v); }
  NS_IMETHOD GetBandwidth(uint32_t* v) override { return AnswerValue(v, mBandwidth); }
  NS_IMETHOD SetBandwidth(uint32_t v) override { return Store(mBandwidth, v); }
  NS_IMETHOD GetId(uint16_t* v) override { return AnswerValue(v, mId); }
  NS_IMETHOD SetId(uint16_t v) override { return Store(mId, v); }

 private:
  ~DvbService() = default;
  nsCString mName;
  uint32_t mFrequency;
  uint32_t mBandwidth;
  uint16_t mId;
};
NS_IMPL_ISUPPORTS(DvbService, nsISystemDVBService)

class CaptureDevice final : public nsISystemCaptureDevice {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit CaptureDevice(const nsACString& name) : mName(name) {}
  // The name is stored narrow and widened at each call.
  NS_IMETHOD GetName(nsAString& aName) override { return Load(mName, aName); }

 private:
  ~CaptureDevice() = default;
  const nsCString mName;
};
NS_IMPL_ISUPPORTS(CaptureDevice, nsISystemCaptureDevice)

constexpr nsCID kIpv4StructureCID = NS_SYSTEMIPV4STRUCTURE_CID;
constexpr nsCID kEapSecurityCID = NS_SYSTEMEAPSECURITY_CID;
constexpr nsCID kWpaSecurityCID = NS_SYSTEMWPASECURITY_CID;

}  // namespace

already_AddRefed<nsISystemIPv4AddressReader> MakeAddressRecord(const nsACString& text) {
  // The nsCOMPtr takes the first reference and forget() passes it to the caller without releasing
  // it. The other Make functions follow the same two steps; leaving out forget() would destroy the
  // record on return.
  nsCOMPtr<nsISystemIPv4AddressReader> record = new TextRecord<nsISystemIPv4AddressReader>(text);
  return record.forget();
}

already_AddRefed<nsISystemMacAddress> MakeMacRecord(const nsACString& text) {
  nsCOMPtr<nsISystemMacAddress> record = new TextRecord<nsISystemMacAddress>(text);
  return record.forget();
}

// Both pointers are read during the call alone, so the caller's strings need not outlive it.
already_AddRefed<nsISystemIPv4Setting> MakeIpv4Setting(const nsACString* address,
                                                       const nsACString* netmask) {
  nsCOMPtr<nsISystemIPv4Setting> record = new Ipv4Setting(address, netmask);
  return record.forget();
}

already_AddRefed<nsISystemEAPSecurity> MakeEapSecurity(int16_t value) {
  nsCOMPtr<nsISystemEAPSecurity> record = new EapSecurity(value);
  return record.forget();
}

already_AddRefed<nsISystemWPASecurity> MakeWpaSecurity(int16_t value1, int16_t value2,
                                                       const nsACString& text) {
  nsCOMPtr<nsISystemWPASecurity> record = new WpaSecurity(value1, value2, text);
  return record.forget();
}

// The entry is read here once; a later change of the state file does not show in a record already
// handed out.
already_AddRefed<nsISystemDisplayMode> MakeDisplayMode(const Json& mode) {
  nsCOMPtr<nsISystemDisplayMode> record = new DisplayMode(mode);
  return record.forget();
}

already_AddRefed<nsISystemDVBCountry> MakeDvbCountry(const Json& country) {
  nsCOMPtr<nsISystemDVBCountry> record = new DvbCountry(country);
  return record.forget();
}

already_AddRefed<nsISystemDVBService> MakeDvbService(const Json& service) {
  nsCOMPtr<nsISystemDVBService> record = new DvbService(service);
  return record.forget();
}

already_AddRefed<nsISystemCaptureDevice> MakeCaptureDevice(const nsACString& name) {
  nsCOMPtr<nsISystemCaptureDevice> record = new CaptureDevice(name);
  return record.forget();
}

// The text is emptied first, so a null record or one of a wrong kind never leaves the caller's
// earlier text in place.
nsresult ReadAddressText(nsISupports* record, nsACString& text) {
  text.Truncate();
  // No record is a valid answer, told apart from a wrong object by the code: NS_OK here,
  // NS_ERROR_INVALID_ARG at the end.
  if (!record) return NS_OK;
  // The reader interface is tried first. It covers the records from MakeAddressRecord as well as
  // Ipv4Structure, which answers both interfaces; the second query serves objects that offer just
  // the other one.
  nsCOMPtr<nsISystemIPv4AddressReader> reader = do_QueryInterface(record);
  if (reader) return reader->GetText(text);
  nsCOMPtr<nsISystemIPv4Address> address = do_QueryInterface(record);
  if (address) return address->GetText(text);
  return NS_ERROR_INVALID_ARG;
}

}  // namespace vemto::standin

// The classes and their ids sit in an unnamed namespace. Its members can still be named through
// vemto::standin, but in this source file alone, so the registrations must stay here.
VEMTO_STANDIN_CLASS(vemto::standin::kIpv4StructureCID, NS_SYSTEMIPV4STRUCTURE_CONTRACTID,
                    vemto::standin::Ipv4Structure);
VEMTO_STANDIN_CLASS(vemto::standin::kEapSecurityCID, NS_SYSTEMEAPSECURITY_CONTRACTID,
                    vemto::standin::EapSecurity);
VEMTO_STANDIN_CLASS(vemto::standin::kWpaSecurityCID, NS_SYSTEMWPASECURITY_CONTRACTID,
                    vemto::standin::WpaSecurity);
