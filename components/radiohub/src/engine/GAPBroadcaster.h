// The devices the hub knows from their advertisements only: the base record
// GAPBroadcaster (identifiers, nothing to decode) and the EnOcean sensors
// and pushbuttons, whose telegrams become sensor events and key presses.
#ifndef RADIOHUB_ENGINE_GAPBROADCASTER_H
#define RADIOHUB_ENGINE_GAPBROADCASTER_H

#include <cstdint>
#include <memory>

#include "engine/BLEDevice.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsILog4Logger.h"
#include "nsString.h"

class VirtualHID;

// The kind of an EnOcean device by its MAC address (case-sensitive; the hub
// upper-cases advertised addresses first).
enum EnOceanType : uint32_t { ENOCEAN_PUSHBUTTON = 0, ENOCEAN_SENSOR = 1, ENOCEAN_NONE = 2 };
uint32_t GetEnOceanTypeFromMacAddress(const nsACString& aMac);
// Whether a module line carries EnOcean manufacturer data after "Brcst:"
// (length at least 12, type 0xFF, company 0x03DA stored little-endian).
bool IsEnOceanAdvertise(const nsACString& aLine);

class GAPBroadcaster : public RecordRefCount<GAPBroadcaster> {
 public:
  explicit GAPBroadcaster(const nsACString& aMacAddress = EmptyCString());

  // One advertisement line, without its line end: "<MAC>,<any>,<rx power
  // in hex>,...Brcst:<payload>". The base record has nothing to parse.
  virtual nsresult UpdateFromAdvertise(const nsACString& aLine);
  // Acts on the last payload (paired devices only).
  virtual nsresult ProcessPayload();
  virtual bool IsEnOceanDevice() { return false; }
  nsresult SetVirtualHID(std::shared_ptr<VirtualHID> aKeyboard);
  // Unbinds the keyboard and forgets the position.
  nsresult ClearVirtualHID();

  nsCString mDeviceId;    // position 1 to 10 while enabled, else empty
  nsCString mMacAddress;  // 12 hexadecimal digits; names the device directory
  nsCString mDeviceType;  // "E215" pushbutton, "E500" sensor
  nsCString mManufacturerName;
  nsCString mRxPower;  // decimal text
  nsCString mHostName;
  nsCString mPayloadString;  // hexadecimal, what followed "Brcst:"
  nsCString mDataPayload;    // the last sensor data handed out
  // When the device was last heard (virtual-clock microseconds): a pairable
  // device unheard for long leaves the available list.
  int64_t mLastHeard = 0;
  // The keyboard of a pushbutton's position.
  std::shared_ptr<VirtualHID> mVirtualHID;

 protected:
  friend class RecordRefCount<GAPBroadcaster>;
  virtual ~GAPBroadcaster();
  // Takes MAC, device type, reception power and payload from the line.
  nsresult ParseAdvertise(const nsACString& aLine, const char* aClass, const char* aType);

  nsCOMPtr<nsILog4Logger> mLogger;  // "bleDevice"; null: nothing logged
};

// The telegram fields both EnOcean kinds start with; `ReadHeader` checks
// the text (hexadecimal, its length byte in range and, when `aExactLength`,
// equal to the text's) and fills them.
struct EnOceanTelegram {
  uint8_t mLength = 0;
  uint8_t mType = 0;
  uint16_t mManufacturerId = 0;
  uint32_t mSequenceCounter = 0;
  uint32_t mSecuritySignature = 0;
};

class EnOceanSensor final : public GAPBroadcaster {
 public:
  EnOceanSensor();
  nsresult UpdateFromAdvertise(const nsACString& aLine) override;
  // Publishes "SensorID:<id>,SensorData:<data>" on "radioHub.sensorEvent".
  nsresult ProcessPayload() override;
  bool IsEnOceanDevice() override;

  EnOceanTelegram mTelegram;
  nsCString mSensorData;  // hexadecimal, not decoded

 private:
  ~EnOceanSensor() override;
  nsresult ParsePayloadString();
};

class EnOceanPushbutton final : public GAPBroadcaster {
 public:
  EnOceanPushbutton();
  nsresult UpdateFromAdvertise(const nsACString& aLine) override;
  // A button press or release typed on the position's keyboard.
  nsresult ProcessPayload() override;
  bool IsEnOceanDevice() override;

  EnOceanTelegram mTelegram;
  uint8_t mSwitchStatus = 0;
  uint32_t mOptionalData = 0;

 private:
  ~EnOceanPushbutton() override;
  nsresult ParsePayloadString();
};

#endif
