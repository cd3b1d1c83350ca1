#include "files/ConditionalHeaders.h"

#include <algorithm>
#include <string_view>

#include "files/HeaderText.h"

#include "prtime.h"

namespace vemto::httpengine {

namespace {

bool IsWeak(std::string_view tag) { return tag.substr(0, 2) == "W/"; }

std::string_view Opaque(std::string_view tag) { return IsWeak(tag) ? tag.substr(2) : tag; }

// The names are made once: a name made at each lookup is a string copied
// (and, past the short-string room, allocated) on every request.
struct ConditionNames {
  const nsLiteralCString ifMatch{"if-match"};
  const nsLiteralCString ifUnmodifiedSince{"if-unmodified-since"};
  const nsLiteralCString ifNoneMatch{"if-none-match"};
  const nsLiteralCString ifModifiedSince{"if-modified-since"};
};

const ConditionNames& Names() {
  static const ConditionNames names;
  return names;
}

// A header counts as present only when it has a value.
bool ReadHeader(const nsIHttpdMethodProviderData* data, const nsACString& name, nsACString& value) {
  nsresult rv = data->mHeader->GetHeader(name, value);
  return NS_SUCCEEDED(rv) && !value.IsEmpty();
}

// An unparsable date is no condition at all.
bool ParseDate(const nsACString& text, int64_t& time) {
  PRTime parsed = 0;
  if (PR_ParseTimeString(PromiseFlatCString(text).get(), PR_TRUE, &parsed) != PR_SUCCESS)
    return false;
  time = parsed;
  return true;
}

bool IsGetOrHead(const nsIHttpdMethodProviderData* data) {
  nsAutoCString method;
  if (NS_FAILED(data->mHeader->GetMethod(method))) return false;
  return method.EqualsLiteral("GET") || method.EqualsLiteral("HEAD");
}

nsresult Decide(const nsIHttpdMethodProviderData* data, uint16_t status, bool& goOn) {
  nsresult rv = data->mResponse->SetStatus(status);
  if (NS_FAILED(rv)) return rv;
  goOn = false;
  return NS_OK;
}

}  // namespace

bool EntityTagListMatches(const nsACString& aHeader, const nsACString& aTag, bool aStrong) {
  const std::string_view header =
      TrimSpace(std::string_view(aHeader.BeginReading(), aHeader.Length()));
  const std::string_view tag(aTag.BeginReading(), aTag.Length());
  // "*" stands for the current representation: the callers only ask about
  // entries that exist.
  if (header == "*") return true;
  if (tag.empty()) return false;
  if (aStrong && IsWeak(tag)) return false;
  size_t start = 0;
  while (start <= header.size()) {
    size_t comma = header.find(',', start);
    if (comma == std::string_view::npos) comma = header.size();
    const std::string_view item = TrimSpace(header.substr(start, comma - start));
    if (!item.empty() && !(aStrong && IsWeak(item)) && Opaque(item) == Opaque(tag)) return true;
    start = comma + 1;
  }
  return false;
}

bool IfRangeMatches(const nsACString& aValue, const nsACString& aTag, const EntryTime& aTime,
                    int64_t aNow) {
  const std::string_view value =
      TrimSpace(std::string_view(aValue.BeginReading(), aValue.Length()));
  if (value.empty()) return true;
  if (value.front() == '"' || IsWeak(value)) {
    const std::string_view tag(aTag.BeginReading(), aTag.Length());
    return !IsWeak(value) && !tag.empty() && !IsWeak(tag) && value == tag;
  }
  int64_t date = 0;
  return aTime.known &&
         ParseDate(nsDependentCSubstring(value.data(), uint32_t(value.size())), date) &&
         date == aTime.Seconds() && date + PR_USEC_PER_SEC <= aNow &&
         aTime.changed + PR_USEC_PER_SEC <= aNow;
}

int64_t ShownLastModified(int64_t aLastModified, int64_t aNow) {
  return std::min(aLastModified, aNow - aNow % PR_USEC_PER_SEC);
}

nsresult DealConditionalHeaders(const nsIHttpdMethodProviderData* data, const nsACString& tag,
                                bool timeKnown, int64_t lastModified, bool& goOn) {
  goOn = true;
  const ConditionNames& names = Names();
  nsAutoCString value;
  int64_t date = 0;
  if (ReadHeader(data, names.ifMatch, value)) {
    if (!EntityTagListMatches(value, tag, true)) return Decide(data, 412, goOn);
  } else if (ReadHeader(data, names.ifUnmodifiedSince, value)) {
    // Without a modification time the entry cannot be shown unchanged.
    if (!timeKnown) return Decide(data, 412, goOn);
    if (ParseDate(value, date) && lastModified > date) return Decide(data, 412, goOn);
  }

  const bool safeMethod = IsGetOrHead(data);
  if (ReadHeader(data, names.ifNoneMatch, value)) {
    // The storage offers a tag weak while another version could still carry
    // it: it proves no cached copy current.
    const bool proves = !safeMethod ||
                        !IsWeak(std::string_view(tag.BeginReading(), tag.Length())) ||
                        TrimSpace(std::string_view(value.BeginReading(), value.Length())) == "*";
    if (proves && EntityTagListMatches(value, tag, false))
      return Decide(data, safeMethod ? 304 : 412, goOn);
  } else if (safeMethod && timeKnown && ReadHeader(data, names.ifModifiedSince, value)) {
    if (ParseDate(value, date) && lastModified <= date) return Decide(data, 304, goOn);
  }
  return NS_OK;
}

}  // namespace vemto::httpengine
