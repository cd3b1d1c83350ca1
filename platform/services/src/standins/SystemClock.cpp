// "@vemto/system/clock;1": the device's time zone and date, kept in the
// stand-in's state file ("clock.json": "timezone", "offsetSeconds" and
// optionally "timezones", the zones offered). Setting the date never touches
// the machine's clock: the stand-in keeps its distance from the platform's
// clock, so its date goes on ticking.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "nsISupportsImpl.h"
#include "nsISystemClock.h"
#include "nsMemory.h"
#include "standins/Availability.h"
#include "standins/StandInStore.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/Clock.h"
#include "vemto/ModuleFactories.h"

namespace vemto::standin {
namespace {

constexpr const char* kKind = "clock";
constexpr const char* kDefaultZone = "UTC";
const char* const kDefaultZones[] = {"UTC",           "Europe/London",    "Europe/Paris",
                                     "Europe/Berlin", "America/New_York", "America/Los_Angeles",
                                     "Asia/Tokyo",    "Australia/Sydney"};

std::mutex& Lock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// The clock's document (empty when there is none); a file that cannot be
// read fails the call, which must not decide, or write, from a guess.
nsresult Document(Json* document) {
  std::optional<Json> loaded;
  nsresult rv = Load(kKind, &loaded);
  *document = loaded ? std::move(*loaded) : Json::object();
  return rv;
}

std::vector<std::string> Zones(const Json& document) {
  Json listed = ValueOr<Json>(document, "timezones", Json());
  std::vector<std::string> zones;
  if (listed.is_array()) {
    for (const Json& zone : listed)
      if (zone.is_string()) zones.push_back(zone.get<std::string>());
    return zones;
  }
  return {std::begin(kDefaultZones), std::end(kDefaultZones)};
}

// "YYYY-MM-DD hh:mm:ss", every field in range (so "2026-02-30" fails).
bool ParseDate(const std::string& text, time_t* result) {
  int year, month, day, hour, minute, second;
  char trailing;
  if (text.size() != 19 || sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day,
                                  &hour, &minute, &second, &trailing) != 6)
    return false;
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  time_t seconds = timegm(&fields);
  struct tm back {};
  if (!gmtime_r(&seconds, &back)) return false;
  if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != day ||
      back.tm_hour != hour || back.tm_min != minute || back.tm_sec != second)
    return false;
  *result = seconds;
  return true;
}

// The last second a date text of four-digit years can name.
constexpr time_t kLastNamedSecond = 253402300799;  // 9999-12-31 23:59:59 UTC
// A clock set closer than this to that second would soon pass it.
constexpr time_t kRunwaySeconds = 24 * 60 * 60;

time_t NowSeconds() { return static_cast<time_t>(vemto::clock::NowMicroseconds() / 1000000); }

class SystemClock final : public nsISystemClock {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  NS_IMETHOD GetTimezone(nsACString& aZone) override {
    std::lock_guard<std::mutex> hold(Lock());
    Json document;
    nsresult rv = Document(&document);
    if (NS_FAILED(rv)) return rv;
    std::string zone = ValueOr<std::string>(document, "timezone", kDefaultZone);
    aZone.Assign(zone.c_str(), zone.size());
    return NS_OK;
  }
  NS_IMETHOD SetTimezone(const nsACString& aZone) override {
    std::lock_guard<std::mutex> hold(Lock());
    Json document;
    nsresult rv = Document(&document);
    if (NS_FAILED(rv)) return rv;
    std::string zone(aZone.BeginReading(), aZone.Length());
    auto zones = Zones(document);
    if (std::find(zones.begin(), zones.end(), zone) == zones.end()) return NS_ERROR_INVALID_ARG;
    document["timezone"] = zone;
    return Save(kKind, document);
  }
  NS_IMETHOD GetDate(nsACString& aDate) override {
    std::lock_guard<std::mutex> hold(Lock());
    Json document;
    nsresult rv = Document(&document);
    if (NS_FAILED(rv)) return rv;
    time_t now = NowSeconds() + ValueOr<int64_t>(document, "offsetSeconds", 0);
    struct tm fields {};
    char text[40];
    // Four digits always, as SetDate takes them ("0999-06-15", not
    // "999-06-15").
    if (!gmtime_r(&now, &fields) ||
        snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", fields.tm_year + 1900,
                 fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                 fields.tm_sec) != 19)
      return NS_ERROR_FAILURE;
    aDate.Assign(text);
    return NS_OK;
  }
  NS_IMETHOD SetDate(const nsACString& aDate) override {
    time_t wanted;
    if (!ParseDate(std::string(aDate.BeginReading(), aDate.Length()), &wanted))
      return NS_ERROR_INVALID_ARG;
    // A clock that would pass into year 10000 within a day answers dates
    // no caller could set back.
    if (wanted > kLastNamedSecond - kRunwaySeconds) return NS_ERROR_INVALID_ARG;
    std::lock_guard<std::mutex> hold(Lock());
    Json document;
    nsresult rv = Document(&document);
    if (NS_FAILED(rv)) return rv;
    document["offsetSeconds"] = static_cast<int64_t>(wanted - NowSeconds());
    return Save(kKind, document);
  }
  NS_IMETHOD Reserved7() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Reserved8() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetSupportedTimezones(uint32_t* aCount, char*** aZones) override {
    if (!aCount || !aZones) return NS_ERROR_NULL_POINTER;
    *aCount = 0;
    *aZones = nullptr;
    std::vector<std::string> zones;
    {
      std::lock_guard<std::mutex> hold(Lock());
      Json document;
      nsresult rv = Document(&document);
      if (NS_FAILED(rv)) return rv;
      zones = Zones(document);
    }
    if (zones.empty()) return NS_OK;
    auto** list = static_cast<char**>(malloc(zones.size() * sizeof(char*)));
    if (!list) return NS_ERROR_OUT_OF_MEMORY;
    for (size_t i = 0; i < zones.size(); ++i) {
      list[i] = strdup(zones[i].c_str());
      if (!list[i]) {
        for (size_t j = 0; j < i; ++j) free(list[j]);
        free(list);
        return NS_ERROR_OUT_OF_MEMORY;
      }
    }
    *aCount = static_cast<uint32_t>(zones.size());
    *aZones = list;
    return NS_OK;
  }

 private:
  ~SystemClock() = default;
};
NS_IMPL_ISUPPORTS(SystemClock, nsISystemClock)

constexpr nsCID kClockCID = NS_SYSTEMCLOCK_CID;

}  // namespace
}  // namespace vemto::standin

VEMTO_STANDIN_CLASS(vemto::standin::kClockCID, NS_SYSTEMCLOCK_CONTRACTID,
                    vemto::standin::SystemClock);
