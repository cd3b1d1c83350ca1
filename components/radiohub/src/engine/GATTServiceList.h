// The connected device's GATT services and characteristics, as the module
// lists them: one line per service ("180A", or a 32-digit private UUID) and
// one per characteristic below it ("2A25,000B,02": UUID, handle, properties
// in hexadecimal; a private one adds its maximum data size), ended by
// "END". A notify or indicate characteristic is listed twice: the second,
// plain line (type 2) is the one a lookup finds.
#ifndef RADIOHUB_ENGINE_GATTSERVICELIST_H
#define RADIOHUB_ENGINE_GATTSERVICELIST_H

#include <cstdint>
#include <vector>

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsString.h"

class GATTCharacteristic {
 public:
  GATTCharacteristic();

  // The value read from the characteristic, given as hexadecimal text (two
  // digits per byte, most significant first); `aHex` holds the decoded
  // text afterwards. A failed decoding leaves stringValue unchanged; the
  // integer is stored even then (0 for no number).
  nsresult SetStringValueFromHexaString(nsACString& aHex);
  nsresult SetIntValueFromHexaString(nsACString& aHex);
  // Hexadecimal text to the bytes it spells, in place; odd length or a pair
  // that is no number fails and leaves the text unchanged.
  static nsresult ConvertHexaStringToUTF8String(nsACString& aText);

  nsCOMPtr<nsILog4Logger> logger;
  nsCString uuid;      // 4 or 32 hexadecimal digits, as listed
  nsCString handle;    // 4 hexadecimal digits, as listed
  int32_t properties;  // 0x10 notify, 0x20 indicate, 0x08 write
  // 0 plain, 1 notify or indicate (never found), 2 the plain line of a
  // notify or indicate characteristic.
  int32_t type;
  int32_t maxDataSize;  // private characteristics only, else -1
  bool isPrivate;
  nsCString stringValue;
  int32_t intValue;
};

struct GATTService {
  nsCString uuid;
  bool isPrivate = false;
  std::vector<GATTCharacteristic> characteristics;
};

class GATTServiceList {
 public:
  GATTServiceList();
  ~GATTServiceList();
  // The same services and last listing; a logger of its own.
  GATTServiceList(const GATTServiceList& aOther);
  GATTServiceList& operator=(const GATTServiceList&) = delete;

  // Replaces the list by the listing; the same text as last time changes
  // nothing. A listing that begins with a characteristic fails (empty list).
  nsresult ParseServiceList(nsCString aText);
  // The first characteristic of that UUID (exact case) whose type is not 1.
  // The pointer stays valid until the list changes.
  bool GetCharacteristicById(nsCString aId, GATTCharacteristic** aCharacteristic);
  nsresult ClearList();

  const std::vector<GATTService>& Services() const { return mServices; }

 private:
  nsCOMPtr<nsILog4Logger> mLogger;
  std::vector<GATTService> mServices;
  nsCString mLastListText;
};

#endif
