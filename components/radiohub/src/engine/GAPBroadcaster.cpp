/*
 * Turns the advertisement lines of EnOcean sensors and pushbuttons into observer notifications and
 * virtual key events. UpdateFromAdvertise cuts a line into address, power and payload text and
 * keeps them in the object; ProcessPayload then decodes the kept payload, so it must follow an
 * UpdateFromAdvertise that succeeded. Both device classes share the line parser of their base and
 * one telegram reader, and differ in the lengths they accept and in what they do with the bytes
 * after the counter. IsEnOceanAdvertise is a separate screen on the raw line, and keeps nothing.
 */
#include "engine/GAPBroadcaster.h"

#include <linux/input-event-codes.h>

#include "Log4Sequence.h"
#include "engine/BLEUtils.h"
#include "keyboards/VirtualHID.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"

namespace {

constexpr char kBroadcast[] = "Brcst:";
// This is the value after the byte swap; in the payload text the company reads DA03.
constexpr uint32_t kEnOceanCompany = 0x03DA;
constexpr uint32_t kManufacturerData = 0xFF;
// Text positions of the fields every telegram starts with.
constexpr uint32_t kTypeAt = 2;
// Positions count hexadecimal digits, two to a byte: the length is at 0, the type at 2, the
// company at 4 to 7, the counter at 8 to 15, and the body starts at 16.
constexpr uint32_t kCompanyAt = 4;
constexpr uint32_t kCounterAt = 8;
constexpr uint32_t kBodyAt = 16;
constexpr uint32_t kSignatureDigits = 8;

// An empty text passes, so a caller that needs digits must check the length itself.
bool IsHexText(const nsACString& aText) {
  for (uint32_t i = 0; i < aText.Length(); ++i) {
    const char c = aText.CharAt(i);
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  return true;
}

// `aDigits` hexadecimal digits at `aStart`, little-endian unless it is one
// byte; the field must lie within the text and hold digits only.
nsresult ReadHexField(const nsACString& aText, uint32_t aStart, uint32_t aDigits,
                      uint32_t* aValue) {
  // Substring shortens a range that runs past the end, so without this test a cut-off field would
  // be read as a smaller number.
  if (aStart + aDigits > aText.Length()) return NS_ERROR_FAILURE;
  nsAutoCString field(Substring(aText, aStart, aDigits));
  if (!IsHexText(field)) return NS_ERROR_FAILURE;
  // The lowest byte comes first in the text: "DA03" becomes "03DA" and gives 986. A one-byte field
  // has nothing to swap.
  nsresult rv = SwapHexaStringByteOrder(field);
  NS_ENSURE_SUCCESS(rv, rv);
  const int32_t value = ConvertZeroPaddedStringToInteger(field, &rv, 16);
  NS_ENSURE_SUCCESS(rv, rv);
  *aValue = uint32_t(value);
  return NS_OK;
}

// Checks a whole telegram (hexadecimal only, its length byte within
// [aLeast, aMost] and naming exactly the bytes that follow it) and reads
// the fields every telegram starts with and the signature at its end.
nsresult ReadTelegram(nsILog4Logger* aLogger, const nsACString& aPayload, uint32_t aLeast,
                      uint32_t aMost, EnOceanTelegram* aTelegram) {
  uint32_t length = 0;
  nsresult rv = ReadHexField(aPayload, 0, 2, &length);
  NS_ENSURE_SUCCESS(rv, rv);
  // The length byte does not count itself: 13 needs 2 + 26 = 28 digits. This exact match also
  // keeps the signature position below from wrapping. The whole text is tested for digits because
  // the sensor data is later kept as text, without passing through ReadHexField.
  if (length < aLeast || length > aMost || aPayload.Length() != 2 + 2 * length ||
      !IsHexText(aPayload)) {
    LOG4_ERROR(aLogger, "Wrong payload length %d str %s", int(length),
               nsAutoCString(Substring(aPayload, 0, 2)).get());
    return NS_ERROR_FAILURE;
  }
  // Type and company are only recorded here; IsEnOceanAdvertise is where they are compared with
  // the expected values.
  uint32_t type = 0;
  uint32_t company = 0;
  rv = ReadHexField(aPayload, kTypeAt, 2, &type);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadHexField(aPayload, kCompanyAt, 4, &company);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadHexField(aPayload, kCounterAt, 8, &aTelegram->mSequenceCounter);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadHexField(aPayload, aPayload.Length() - kSignatureDigits, kSignatureDigits,
                    &aTelegram->mSecuritySignature);
  NS_ENSURE_SUCCESS(rv, rv);
  // Nothing is lost in the narrowing: the length is at most aMost, the type has two digits and the
  // company four. The counter and signature were written directly above, so after a failure the
  // telegram may mix old and new fields and must not be used.
  aTelegram->mLength = uint8_t(length);
  aTelegram->mType = uint8_t(type);
  aTelegram->mManufacturerId = uint16_t(company);
  return NS_OK;
}

}  // namespace

// The prefix is compared case-sensitively. An address shorter than four characters matches neither
// kind and gives ENOCEAN_NONE.
uint32_t GetEnOceanTypeFromMacAddress(const nsACString& aMac) {
  const nsDependentCSubstring kind = Substring(aMac, 0, 4);
  if (kind.EqualsLiteral("E215")) return ENOCEAN_PUSHBUTTON;
  if (kind.EqualsLiteral("E500")) return ENOCEAN_SENSOR;
  return ENOCEAN_NONE;
}

bool IsEnOceanAdvertise(const nsACString& aLine) {
  const int32_t at = aLine.Find(kBroadcast);
  if (at == kNotFound) return false;
  // sizeof counts the terminating zero, hence the - 1: the payload starts six characters after the
  // marker.
  const nsDependentCSubstring payload = Substring(aLine, at + sizeof kBroadcast - 1);
  uint32_t length = 0;
  uint32_t type = 0;
  uint32_t company = 0;
  // 12 is the smallest length either device class accepts; a sensor needs 13. Whether the payload
  // really has that many bytes is left to ReadTelegram.
  return NS_SUCCEEDED(ReadHexField(payload, 0, 2, &length)) && length >= 12 &&
         NS_SUCCEEDED(ReadHexField(payload, kTypeAt, 2, &type)) && type == kManufacturerData &&
         NS_SUCCEEDED(ReadHexField(payload, kCompanyAt, 4, &company)) && company == kEnOceanCompany;
}

GAPBroadcaster::GAPBroadcaster(const nsACString& aMacAddress)
    : mMacAddress(aMacAddress), mLogger(vemto::logservice::GetLogger("bleDevice")) {
  LOG4_DEBUG(mLogger, "Begin GAPBroadcaster");
}

GAPBroadcaster::~GAPBroadcaster() { LOG4_DEBUG(mLogger, "Begin ~GAPBroadcaster"); }

// The base knows no telegram format, so this and ProcessPayload report failure; the sensor and the
// pushbutton each define their own.
nsresult GAPBroadcaster::UpdateFromAdvertise(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }

nsresult GAPBroadcaster::ProcessPayload() { return NS_ERROR_NOT_IMPLEMENTED; }

// The device takes a share in the keyboard, which lives at least until it is replaced or cleared
// here. With a null one, button telegrams are still decoded but send no key.
nsresult GAPBroadcaster::SetVirtualHID(std::shared_ptr<VirtualHID> aKeyboard) {
  mVirtualHID = std::move(aKeyboard);
  return NS_OK;
}

// The device id goes together with the keyboard, so a sensor event sent before the id is set again
// carries an empty SensorID.
nsresult GAPBroadcaster::ClearVirtualHID() {
  mVirtualHID.reset();
  mDeviceId.Truncate();
  return NS_OK;
}

// Expects a twelve-character address, a field that is ignored, the power in hexadecimal and,
// further on, the broadcast marker with the payload. Address, type and power are stored as they
// are read, so they may have changed even when this fails, while the payload is then still the
// previous one.
nsresult GAPBroadcaster::ParseAdvertise(const nsACString& aLine, const char* aClass,
                                        const char* aType) {
  const nsCString line(aLine);
  LOG4_DEBUG(mLogger, "%s::UpdateFromAdvertise advertise %s ", aClass, line.get());
  constexpr int32_t kMacDigits = 12;
  // The first comma must stand right after the address; a shorter or longer address, or a line
  // with no comma, fails here.
  if (line.FindChar(',') != kMacDigits) return NS_ERROR_FAILURE;
  mMacAddress = Substring(line, 0, kMacDigits);
  mDeviceType = aType;
  const int32_t fieldEnd = line.FindChar(',', kMacDigits + 1);  // any text before it
  if (fieldEnd == kNotFound) return NS_ERROR_FAILURE;
  const int32_t powerEnd = line.FindChar(',', fieldEnd + 1);
  if (powerEnd == kNotFound) return NS_ERROR_FAILURE;
  // With commas at 14 and 17 this takes the two characters from 15.
  nsAutoCString power(Substring(line, fieldEnd + 1, powerEnd - fieldEnd - 1));
  if (!power.IsEmpty()) {  // an empty field keeps the last value
    nsresult rv = NS_OK;
    const int32_t value = ConvertZeroPaddedStringToInteger(power, &rv, 16);
    if (NS_FAILED(rv)) {
      LOG4_ERROR(mLogger, "Error converting rxPower");
      return NS_ERROR_FAILURE;
    }
    // AppendInt adds to the end, so the old value must go first. The result is decimal text: "2F"
    // is stored as "47".
    mRxPower.Truncate();
    mRxPower.AppendInt(value);
  }
  const int32_t broadcast = line.Find(kBroadcast, powerEnd + 1);
  if (broadcast == kNotFound) return NS_ERROR_FAILURE;
  mPayloadString = Substring(line, broadcast + sizeof kBroadcast - 1);
  LOG4_DEBUG(mLogger, "%s::UpdateFromAdvertise mac %s rx power %s payload %s", aClass,
             mMacAddress.get(), mRxPower.get(), mPayloadString.get());
  return NS_OK;
}

EnOceanSensor::EnOceanSensor() {
  LOG4_DEBUG(mLogger, "Begin EnOceanSensor");
  mManufacturerName = "EnOcean GmbH";
}

EnOceanSensor::~EnOceanSensor() { LOG4_DEBUG(mLogger, "Begin ~EnOceanSensor"); }

nsresult EnOceanSensor::UpdateFromAdvertise(const nsACString& aLine) {
  return ParseAdvertise(aLine, "EnOceanSensor", "E500");
}

bool EnOceanSensor::IsEnOceanDevice() {
  LOG4_DEBUG(mLogger, "Begin true IsEnOceanDevice");
  return true;
}

nsresult EnOceanSensor::ParsePayloadString() {
  // Type, company, counter and signature take 1 + 2 + 4 + 4 = 11 bytes, so these limits leave 2 to
  // 20 bytes of sensor data.
  nsresult rv = ReadTelegram(mLogger, mPayloadString, 13, 31, &mTelegram);
  if (NS_FAILED(rv)) return rv;
  const uint32_t length = mPayloadString.Length();
  // The minimum length keeps this from wrapping: 28 digits leave 28 - 16 - 8 = 4, two bytes of
  // data.
  const uint32_t dataDigits = length - kBodyAt - kSignatureDigits;
  LOG4_DEBUG(mLogger, "mPayloadString %s lenght %d sensorDataSize %d strPos %d",
             mPayloadString.get(), int(length), int(dataDigits), int(kBodyAt));
  // The data stays hexadecimal text in the order received; unlike the numeric fields, its bytes
  // are not swapped.
  mSensorData = Substring(mPayloadString, kBodyAt, dataDigits);
  LOG4_DEBUG(mLogger,
             "EnOcean sensor MAC Addr %s payload:\n\t\tlength: %u\n\t\ttype: %u\n\t\tManufacturer "
             "Id: %u\t\n\t\tSequence counter: %u\n\t\tSensor data: %s\n\t\tSecurity signature: "
             "%u\n",
             mMacAddress.get(), unsigned(mTelegram.mLength), unsigned(mTelegram.mType),
             unsigned(mTelegram.mManufacturerId), mTelegram.mSequenceCounter, mSensorData.get(),
             mTelegram.mSecuritySignature);
  return NS_OK;
}

nsresult EnOceanSensor::ProcessPayload() {
  nsresult rv = ParsePayloadString();
  if (NS_FAILED(rv)) return rv;
  mDataPayload = mSensorData;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_IPCOBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Observers get one text, such as "SensorID:7,SensorData:0A1B", widened to UTF-16 because
  // NotifyObservers takes wide characters.
  const nsCString text = "SensorID:"_ns + mDeviceId + ",SensorData:"_ns + mSensorData;
  rv = observers->NotifyObservers(nullptr, "radioHub.sensorEvent",
                                  NS_ConvertUTF8toUTF16(text).get());
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

EnOceanPushbutton::EnOceanPushbutton() {
  LOG4_DEBUG(mLogger, "Begin EnOceanPushbutton");
  mManufacturerName = "EnOcean GmbH";
}

EnOceanPushbutton::~EnOceanPushbutton() { LOG4_DEBUG(mLogger, "Begin ~EnOceanPushbutton"); }

nsresult EnOceanPushbutton::UpdateFromAdvertise(const nsACString& aLine) {
  return ParseAdvertise(aLine, "EnOceanPushbutton", "E215");
}

bool EnOceanPushbutton::IsEnOceanDevice() {
  LOG4_DEBUG(mLogger, "Begin true IsEnOceanDevice");
  return true;
}

nsresult EnOceanPushbutton::ParsePayloadString() {
  // A switch telegram: the common fields, the status byte, up to four
  // bytes of optional data, the signature.
  nsresult rv = ReadTelegram(mLogger, mPayloadString, 12, 16, &mTelegram);
  if (NS_FAILED(rv)) return rv;
  uint32_t status = 0;
  rv = ReadHexField(mPayloadString, kBodyAt, 2, &status);
  NS_ENSURE_SUCCESS(rv, rv);
  mSwitchStatus = uint8_t(status);
  // The fixed fields and the status byte make 12 bytes, the least ReadTelegram lets through here,
  // so this cannot wrap. A length of 14 gives 4 digits, and the limit of 16 gives 8, which fill
  // the 32-bit value.
  const uint32_t optionalDigits = 2 * (mTelegram.mLength - 12u);
  // Cleared first, so that a telegram without optional data does not keep the value of the one
  // before.
  mOptionalData = 0;
  if (optionalDigits) {
    rv = ReadHexField(mPayloadString, kBodyAt + 2, optionalDigits, &mOptionalData);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  LOG4_DEBUG(mLogger,
             "EnOcean switch MAC Addr %s payload:\n\t\tlength: %u\n\t\ttype: %u\n\t\tManufacturer "
             "Id: %u\t\n\t\tSequence counter: %u\n\t\tSwitch status: %u\n\t\tOptional data: "
             "%u\n\t\tSecurity signature: %u\n",
             mMacAddress.get(), unsigned(mTelegram.mLength), unsigned(mTelegram.mType),
             unsigned(mTelegram.mManufacturerId), mTelegram.mSequenceCounter,
             unsigned(mSwitchStatus), mOptionalData, mTelegram.mSecuritySignature);
  return NS_OK;
}

nsresult EnOceanPushbutton::ProcessPayload() {
  nsresult rv = ParsePayloadString();
  if (NS_FAILED(rv)) return rv;
  // A status with no bit set is accepted without any action, not treated as an error.
  if (mSwitchStatus == 0) return NS_OK;
  // Bit 0 gives the direction and the higher bits the button: 0x03 presses A0 and sends KEY_F4,
  // 0x02 releases it.
  const bool press = mSwitchStatus & 0x01;
  LOG4_DEBUG(mLogger, "%s", press ? "Action type is press" : "Action type is release");
  // The lowest button bit wins.
  static constexpr struct {
    uint8_t mask;
    uint16_t key;
    const char* line;
  } kButtons[] = {{0x02, KEY_F4, "Button is A0"},
                  {0x04, KEY_F2, "Button is A1"},
                  {0x08, KEY_F3, "Button is B0"},
                  {0x10, KEY_F1, "Button is B1"}};
  uint16_t key = 0;
  // The search stops at the first match in table order, so 0x07, with A0 and A1 both set, sends
  // only the key of A0.
  for (const auto& button : kButtons) {
    if (mSwitchStatus & button.mask) {
      key = button.key;
      LOG4_DEBUG(mLogger, "%s", button.line);
      break;
    }
  }
  // Without a keyboard the telegram still counts as processed; this test comes first, so a missing
  // button is an error only when there is a keyboard to send to.
  if (!mVirtualHID) return NS_OK;
  // A status such as 0x01 passes the zero test above but names no button in the table, and ends
  // here.
  NS_ENSURE_TRUE(key != 0, NS_ERROR_FAILURE);  // no button: no key the keyboard has
  rv = press ? mVirtualHID->ProcessKeyPress(key) : mVirtualHID->ProcessKeyRelease(key);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
