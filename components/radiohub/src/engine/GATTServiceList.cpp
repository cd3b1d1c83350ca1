/*
 * Turns the module's text listing into services that hold their characteristics, and decodes
 * hexadecimal values into a characteristic. Parsing goes line by line, adding each characteristic
 * to the service last seen; a second pass then marks the plain twins of notifying characteristics.
 * Lookups rely on those types and hand out pointers into the parsed vectors, so parsing comes
 * first. The last listing text is kept beside the services and emptied with them, which lets a
 * repeated listing be skipped.
 */
#include "engine/GATTServiceList.h"

#include <prprf.h>

#include "Log4Sequence.h"

namespace {

// The number at the start of the text in hexadecimal; no number gives 0.
bool ReadHex(const nsACString& aText, int32_t* aValue) {
  PRInt32 value = 0;
  const nsCString text(aText);
  const bool read = PR_sscanf(text.get(), "%x", &value) == 1;
  *aValue = read ? value : 0;
  return read;
}

// The next comma-separated field of `aRest`; without a further comma the
// field is the whole rest, and the rest stays for the fields after it.
nsCString NextField(nsCString& aRest) {
  const int32_t comma = aRest.FindChar(',');
  if (comma == kNotFound) return aRest;
  nsCString field(Substring(aRest, 0, comma));
  aRest.Cut(0, comma + 1);
  return field;
}

}  // namespace

GATTCharacteristic::GATTCharacteristic()
    : logger(vemto::logservice::GetLogger("BLEUtils")),
      properties(-1),
      type(0),
      maxDataSize(-1),
      isPrivate(false),
      intValue(-1) {}

nsresult GATTCharacteristic::ConvertHexaStringToUTF8String(nsACString& aText) {
  if (aText.Length() % 2) return NS_ERROR_FAILURE;
  nsAutoCString bytes;
  // Pairs are decoded into a separate buffer and the argument is assigned only after the last one,
  // so a failure midway loses nothing. "4142" gives the bytes 0x41 and 0x42, "AB"; empty text
  // succeeds and stays empty.
  for (uint32_t at = 0; at < aText.Length(); at += 2) {
    int32_t value = 0;
    nsresult rv = ReadHex(Substring(aText, at, 2), &value) ? NS_OK : NS_ERROR_FAILURE;
    NS_ENSURE_SUCCESS(rv, rv);
    bytes.Append(static_cast<char>(value));
  }
  aText = bytes;
  return NS_OK;
}

nsresult GATTCharacteristic::SetStringValueFromHexaString(nsACString& aHex) {
  LOG4_DEBUG(logger, "Begin %s", "SetStringValueFromHexaString");
  nsresult rv = ConvertHexaStringToUTF8String(aHex);
  NS_ENSURE_SUCCESS(rv, rv);
  stringValue = aHex;
  LOG4_DEBUG(logger, "End %s Out string is %s", "SetStringValueFromHexaString", stringValue.get());
  return NS_OK;
}

nsresult GATTCharacteristic::SetIntValueFromHexaString(nsACString& aHex) {
  LOG4_DEBUG(logger, "Begin %s", "SetIntValueFromHexaString");
  // The whole text is one number, so "0064" gives 100; unlike the string variant, this leaves the
  // caller's text as it was.
  nsresult rv = ReadHex(aHex, &intValue) ? NS_OK : NS_ERROR_FAILURE;
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(logger, "End %s Out int is %d", "SetIntValueFromHexaString", intValue);
  return NS_OK;
}

GATTServiceList::GATTServiceList() : mLogger(vemto::logservice::GetLogger("BLEUtils")) {
  LOG4_DEBUG(mLogger, "[%p] Creating GATTServiceList", static_cast<void*>(this));
}

GATTServiceList::GATTServiceList(const GATTServiceList& aOther) : GATTServiceList() {
  mServices = aOther.mServices;
  mLastListText = aOther.mLastListText;
}

GATTServiceList::~GATTServiceList() {
  LOG4_DEBUG(mLogger, "[%p] Destroying GATTServiceList", static_cast<void*>(this));
}

nsresult GATTServiceList::ClearList() {
  mLastListText.Truncate();
  mServices.clear();
  return NS_OK;
}

nsresult GATTServiceList::ParseServiceList(nsCString aText) {
  // Skipping an identical listing keeps pointers handed out earlier valid, and keeps values
  // already stored in the characteristics.
  if (aText.Equals(mLastListText)) {
    LOG4_DEBUG(mLogger, "End directly because same client list");
    return NS_OK;
  }
  ClearList();
  // Stored after ClearList, which empties this text too.
  mLastListText = aText;
  LOG4_DEBUG(mLogger, "aServiceListString is %.999s", aText.get());

  int32_t start = 0;
  bool anyLine = false;
  // Only text ended by a line feed counts as a line; a tail without one is not parsed.
  for (int32_t end; (end = aText.FindChar('\n', start)) != kNotFound; start = end + 1) {
    nsAutoCString line(Substring(aText, start, end - start));
    line.StripChars("\b\t\r\n ");
    if (line.EqualsLiteral("END")) {
      LOG4_DEBUG(mLogger, "End received, list is terminated");
      break;
    }
    if (line.FindChar(',') == kNotFound) {
      GATTService& service = mServices.emplace_back();
      service.uuid = line;
      service.isPrivate = line.Length() > 4;
      LOG4_DEBUG(mLogger, "Line is a service uuid %s is private ? %s", line.get(),
                 service.isPrivate ? "true" : "false");
      anyLine = true;
      continue;
    }
    // Guards back() below, which needs at least one service in the vector.
    if (!anyLine) {
      LOG4_ERROR(mLogger, "Found characteristic but no Service yet");
      return NS_ERROR_FAILURE;
    }
    GATTCharacteristic c;
    nsCString rest(line);
    c.uuid = NextField(rest);
    c.isPrivate = c.uuid.Length() > 4;
    c.handle = NextField(rest);
    // A private line has one more field, so its properties are cut off first; on a regular line
    // they are all that is left, as "02" is of "2A25,000B,02".
    ReadHex(c.isPrivate ? NextField(rest) : rest, &c.properties);
    if (c.isPrivate) ReadHex(rest, &c.maxDataSize);
    // 0x30 covers notify (0x10) and indicate (0x20): properties 0x12 give type 1, 0x02 gives 0.
    c.type = (c.properties & 0x30) ? 1 : 0;
    LOG4_DEBUG(mLogger,
               "Line is a %s charactecristic uuid %s handle %s line is %s charac type is %d "
               "properties %d Max data size %d",
               c.isPrivate ? "private" : "regular", c.uuid.get(), c.handle.get(), line.get(),
               c.type, c.properties, c.maxDataSize);
    mServices.back().characteristics.push_back(c);
  }

  LOG4_DEBUG(mLogger, "Check the list for characteristics which are in fact descriptors");
  // Runs once the lines are in, so a twin is found whichever of the two came first; only
  // characteristics of the same service are compared.
  for (GATTService& service : mServices) {
    for (const GATTCharacteristic& notifying : service.characteristics) {
      if (notifying.type != 1) continue;
      for (GATTCharacteristic& plain : service.characteristics)
        if (plain.type == 0 && plain.uuid.Equals(notifying.uuid)) plain.type = 2;
    }
  }
  return NS_OK;
}

bool GATTServiceList::GetCharacteristicById(nsCString aId, GATTCharacteristic** aCharacteristic) {
  LOG4_DEBUG(mLogger, "Looking for characteristic with UUID %s", aId.get());
  for (GATTService& service : mServices) {
    for (GATTCharacteristic& c : service.characteristics) {
      // Types 0 and 2 both match, and the first in listing order wins across services; without a
      // match the caller's pointer is not written.
      if (c.type == 1 || !c.uuid.Equals(aId)) continue;
      LOG4_DEBUG(mLogger, "Found characteristic with requested ID");
      *aCharacteristic = &c;
      return true;
    }
  }
  LOG4_DEBUG(mLogger, "Did not find characteristic with requested ID");
  return false;
}
