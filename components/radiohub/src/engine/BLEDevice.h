// The device records of the hub: an e-paper device (Tavrin) and an EnOcean
// device (GAPBroadcaster). Least form: the fields the registry reads and
// writes; the engine adds what advertisements and connections fill in.
#ifndef RADIOHUB_ENGINE_BLEDEVICE_H
#define RADIOHUB_ENGINE_BLEDEVICE_H

#include <cstdint>

#include <atomic>

#include "engine/GATTServiceList.h"
#include "nsString.h"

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
  GATTServiceList mServiceList;  // the services listed while connected

 private:
  friend class RecordRefCount<Tavrin>;
  ~Tavrin() = default;
};

class GAPBroadcaster : public RecordRefCount<GAPBroadcaster> {
 public:
  explicit GAPBroadcaster(const nsACString& aMacAddress) : macAddress(aMacAddress) {}

  nsCString id;          // position 1 to 10 while enabled, else empty
  nsCString macAddress;  // 12 hexadecimal digits; names the device directory
  nsCString deviceType;  // "E215" pushbutton, "E500" sensor
  nsCString manufacturerName{"EnOcean GmbH"};
  nsCString rxPower;  // decimal text

 private:
  friend class RecordRefCount<GAPBroadcaster>;
  ~GAPBroadcaster() = default;
};

#endif
