/*
 * Answers whether one content coding may be used under an Accept-Encoding value. Each list element
 * is parsed on its own and its weight boiled down to accepted or refused; a verdict naming the
 * coding outranks one from "*", wherever either stands.
 */
#include "files/AcceptEncoding.h"

#include <optional>
#include <string>

#include "files/HeaderText.h"
#include "vemto/HeaderParameters.h"

namespace vemto::httpengine {

using vemto::net::HeaderValue;
using vemto::net::ParseHeaderParameters;

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// A weight of "0", "0.", "0.0" up to "0.000" is a refusal; any other weight,
// or none, accepts.
bool WeightIsZero(const HeaderValue& element) {
  const std::string* q = FindParameter(element, "q");
  if (!q || q->empty() || (*q)[0] != '0') return false;
  if (q->size() == 1) return true;
  // Five characters is the length of "0.000", so "0.0000" counts as a weight that accepts, as does
  // "0.5".
  if ((*q)[1] != '.' || q->size() > 5) return false;
  return q->find_first_not_of('0', 2) == std::string::npos;
}

}  // namespace

bool AcceptsCoding(std::string_view header, std::string_view coding) {
  std::optional<bool> named;
  std::optional<bool> any;
  ForEachListItem(header, [&](std::string_view text) {
    if (text.empty()) return;
    const std::optional<HeaderValue> element = ParseHeaderParameters(text);
    if (!element) return;
    std::string name = Lower(element->first);
    if (name == "x-gzip") name = "gzip";
    const bool accepted = !WeightIsZero(*element);
    // The first mention decides: "gzip;q=0, gzip" leaves gzip refused.
    if (name == coding && !named) named = accepted;
    if (name == "*" && !any) any = accepted;
  });
  if (named) return *named;
  return any.value_or(false);
}

}  // namespace vemto::httpengine
