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
  ~RecordRefCount() = default;

 private:
  mutable std::atomic<uint32_t> mRefCnt{0};
};

class Tavrin : public RecordRefCount<Tavrin> {
 public:
  enum PairingState : int32_t { PAIRING_UNPAIRED = 0, PAIRING_PAIRED = 1, PAIRING_PAIRING = 2 };
  // Whether the method and pin the hub authenticates with still suit the
  // device.
  enum authenticationState : int32_t {
    AUTHENTICATION_UNKNOWN = 0,
    AUTHENTICATION_OK = 1,
    AUTHENTICATION_BAD_PINCODE = 2,
    AUTHENTICATION_METHOD_MISMATCH = 3,
  };
  // What one connection attempt to a device that had listed its directory
  // before came to; the newest first.
  struct ConnectionRecord {
    bool dirSuccess = false;
    bool authenticationFail = false;
  };

  Tavrin() = default;

  nsCString mPsn;  // hexadecimal form; names the device's directories
  nsCString id;    // 1-based position in the paired list, decimal text
  int32_t pairingState = PAIRING_UNPAIRED;
  nsCString hostName;
  nsCString centralPsn;  // hexadecimal form
  bool centralPsnValid = false;
  nsCString rxPower;          // decimal text
  nsCString lastAdvertiseTs;  // ISO 8601, UTC
  int32_t pinCode = -1;       // -1: no pin known
  nsCString authMethodConfig;
  nsCString authMethodAdvertise;
  nsCString pictureEtag;
  nsCString pictureUpdateTime;
  bool mVeve2PincodeResetRequested = false;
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
  uint32_t mNoRecoverConnectCnt = 0;
  uint32_t mRecoverCnt = 0;
  uint32_t mEarlyConnectionEndCnt = 0;
  uint32_t mConnectedTimeoutCnt = 0;
  uint32_t mDirOkCnt = 0;
  uint32_t mImageDownloadCnt = 0;
  uint32_t mKermitErrorCnt = 0;
  uint32_t mInputTimeoutCnt = 0;
  uint32_t mRfidIncompleteCnt = 0;
  // The keyboards of the device's position: HID keys and the RFID wedge.
  std::shared_ptr<VirtualHID> mVirtualHID;
  std::shared_ptr<VirtualHID> mKeyboardWedge;
  GATTServiceList mServiceList;  // the services listed while connected

 private:
  friend class RecordRefCount<Tavrin>;
  ~Tavrin() = default;
};

#endif
