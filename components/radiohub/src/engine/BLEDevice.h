// The device records of the hub: an e-paper device (Tavrin) here, the
// devices known from advertisements only in GAPBroadcaster.h. Least form:
// the fields the registry reads and writes; the engine adds what
// advertisements and connections fill in.
#ifndef RADIOHUB_ENGINE_BLEDEVICE_H
#define RADIOHUB_ENGINE_BLEDEVICE_H

#include <cstdint>

#include <atomic>
#include <memory>
#include <vector>

#include "engine/GATTServiceList.h"
#include "mozilla/RefPtr.h"
#include "nsError.h"
#include "nsString.h"

class VirtualHID;

// Atomic reference counting for RefPtr: records are shared between the
// registry's threads and the engine's.
template <class T>
class RecordRefCount {
 public:
  void AddRef() const { mRefCnt.fetch_add(1, std::memory_order_relaxed); }
  void Release() const {
    if (mRefCnt.fetch_sub(1, std::memory_order_acq_rel) == 1) delete static_cast<const T*>(this);
  }

 protected:
  RecordRefCount() = default;
  // A copy is a new record: nobody holds it yet.
  RecordRefCount(const RecordRefCount&) {}
  ~RecordRefCount() = default;

 private:
  mutable std::atomic<uint32_t> mRefCnt{0};
};

class Tavrin : public RecordRefCount<Tavrin> {
 public:
  // The numbers pages see under "pairingState".
  enum PairingState : int32_t {
    PAIRING_UNKNOWN = 0,
    PAIRING_PAIRED = 1,
    PAIRING_PAIRING = 2,
    PAIRING_UNPAIRED = 3,         // advertises no central
    PAIRING_PAIRED_TO_OTHER = 4,  // advertises another central
  };
  // Whether the method and pin the hub authenticates with still suit the
  // device.
  enum authenticationState : int32_t {
    AUTHENTICATION_UNKNOWN = 0,
    AUTHENTICATION_OK = 1,
    AUTHENTICATION_BAD_PINCODE = 2,
    AUTHENTICATION_METHOD_MISMATCH = 3,
  };
  // The link's health over the statistics window, as pages see it.
  enum connectionQuality : int32_t {
    QUALITY_UNKNOWN = 0,  // fewer than 10 attempts
    QUALITY_GOOD = 1,     // at most 25 % errors
    QUALITY_MEDIUM = 2,   // at most 50 %
    QUALITY_BAD = 3,
  };
  // What one connection attempt to a device that had listed its directory
  // before came to; the newest first.
  struct ConnectionRecord {
    bool dirSuccess = false;
    bool authenticationFail = false;
    bool tryToConnect = false;
    bool protocolError = false;  // a Kermit transfer failed
    bool spare = false;
    int64_t time = 0;    // start of the attempt, microseconds since 1970
    uint32_t tries = 0;  // low four bits of the advertised priority byte
  };
  using QualityEntry = ConnectionRecord;
  // The statistics keep this many attempts.
  static constexpr size_t kQualityEntriesKept = 15;

  // Reads the heartbeat preferences.
  Tavrin();
  // Another list's record: every field, both keyboards shared, the service
  // list and statistics copied.
  explicit Tavrin(const RefPtr<Tavrin>& aOther);

  nsCString mPsn;  // hexadecimal form; names the device's directories
  nsCString mId;   // 1-based position in the paired list, decimal text
  int32_t mPairingState = PAIRING_UNKNOWN;
  nsCString mHostName;
  nsCString mCentralPsn;  // hexadecimal form
  bool mCentralPsnValid = false;
  nsCString mRxPower;          // decimal text
  nsCString mLastAdvertiseTs;  // ISO 8601, UTC
  int32_t mPinCode = -1;       // -1: no pin known
  nsCString mAuthenticationMethodConfig;
  nsCString mAuthenticationMethodAdvertise;
  nsCString mPictureEtag;
  nsCString mLastPictureTs;             // ISO 8601, UTC: when the device last fetched its picture
  bool mResetToPincodePending = false;  // back to pin-code setup at the next connection
  uint32_t mDirSuccessCnt = 0;          // successful directory listings
  uint32_t mSupervisionTimeoutCnt = 0;  // authentication or supervision time-outs
  std::vector<ConnectionRecord> mRunningQualityArray;

  // The configured method against the advertised one, then, for "pincode",
  // whether the pin looks refused: no listing yet after two time-outs, or
  // three failed authentications in a row. Always NS_OK.
  nsresult GetAuthenticationState(authenticationState& aState) const;

  // What the hub's debug dump shows of a device: its advertised UUID and
  // the connection counters.
  nsCString mUuid;
  uint32_t mTryToConnectCnt = 0;
  uint32_t mConnectionWithoutRecoverCnt = 0;
  uint32_t mRecoverCnt = 0;
  uint32_t mConnectionEndBeforeConnectedCnt = 0;
  uint32_t mConnectedTimeoutCnt = 0;
  uint32_t mImageDownloadCnt = 0;
  uint32_t mKermitErrorCnt = 0;
  uint32_t mInputTimeoutCnt = 0;
  uint32_t mRfidIncompleteCnt = 0;
  // The keyboards of the device's position: HID keys and the RFID wedge.
  std::shared_ptr<VirtualHID> mVirtualHID;
  std::shared_ptr<VirtualHID> mRfidVirtualHID;
  GATTServiceList mServiceList;  // the services listed while connected

  // What the scan result and the connection add.
  nsCString mMacAddress;  // 12 upper-case hexadecimal digits
  nsCString mSoftwareRevision;
  nsCString mHidReportHandle;
  nsCString mLastConfigurationTs;  // ISO 8601
  nsCString mLastSynchroTs;
  bool mPairedToCentral = false;  // advertised pairing byte, bit 7
  uint32_t mConnectRetryInARow = 0;
  nsCString mHeartbeatMode{"period"};  // "period" or "quarter"
  int32_t mHeartbeatPeriod = 15;       // minutes
  bool mLeftButtonStatus = true;
  bool mMiddleButtonStatus = true;
  bool mRightButtonStatus = true;

  // Fills the record from a scan result `IsTavrinAdvertise` accepted; a
  // line that does not split, or an unreadable reception power, fails and
  // leaves the record as it was.
  nsresult InitFromAdvertise(const nsACString& aLine);
  nsresult SetLeftButtonStatus(bool aEnabled);
  nsresult SetMiddleButtonStatus(bool aEnabled);
  nsresult SetRightButtonStatus(bool aEnabled);
  // "02" and one byte per button, left to right: 0x80 when enabled, plus
  // the button's number. Always NS_OK.
  nsresult GetButtonStatusCharacteristicValue(nsCString& aValue) const;
  // Drops attempts older than sixteen heartbeat windows, then rates the
  // rest; fewer than 10 attempts rate QUALITY_UNKNOWN.
  nsresult GetConnectionInfo(connectionQuality& aQuality, authenticationState& aState);
  // The advertised priority byte: digits 18 and 19 of the identifier in
  // `mUuid`. Its low four bits count the device's tries, 0x70 = 0x10 asks
  // for an MLDP-only connection, above 0x7F the device has a central.
  nsresult GetPriorityByte(int32_t& aByte) const;
  static bool IsMldpOnlyPriority(int32_t aByte) { return (aByte & 0x70) == 0x10; }
  static bool IsPairedPriority(int32_t aByte) { return aByte > 0x7F; }
  // A new attempt, newest first; the oldest beyond kQualityEntriesKept go.
  void AddConnectionAttempt(int64_t aTime, uint32_t aPriority);
  // Back to a blank record: what the device advertised, its connection and
  // statistics and its keyboards go; the id and the button flags stay.
  void Reset();

 private:
  friend class RecordRefCount<Tavrin>;
  Tavrin(const Tavrin&) = default;
  ~Tavrin();
};

// Whether a scan result comes from an e-paper device: MAC and identifier
// of hexadecimal digits in either case, the serial number's "05A", the
// tail "564D54" where it belongs and no unknown flags.
bool IsTavrinAdvertise(const nsACString& aLine);

#endif
