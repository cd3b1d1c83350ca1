/*
 * Looks up a status by binary search in a constant table, so a new entry must go in at its numeric
 * place and the array's size must grow with it. The views returned point at string literals and
 * stay valid for the life of the program.
 */
#include "response/ReasonPhrases.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vemto::httpengine {
namespace {

// Sorted by status; the texts are the ones clients have always seen.
constexpr std::array<std::pair<uint16_t, std::string_view>, 36> kPhrases{{
    {200, "Ok"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad request"},
    {401, "Authorisation required"},
    {402, "Payment required"},
    {403, "Forbidden"},
    {404, "Not found"},
    {405, "Method is not allowed"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {423, "Locked"},
    {424, "Method Failure"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal server error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version Not Supported"},
    {507, "Insufficient storage"},
}};

}  // namespace

std::string_view ReasonPhrase(uint16_t status) {
  // Finds the first entry not below the status, which need not be the status itself: 203 lands on
  // 204.
  auto it = std::lower_bound(kPhrases.begin(), kPhrases.end(), status,
                             [](const auto& entry, uint16_t value) { return entry.first < value; });
  // The end test comes first, since 600 lies past the last entry. An empty result makes WriteHead
  // fail before it writes anything.
  return it != kPhrases.end() && it->first == status ? it->second : std::string_view();
}

}  // namespace vemto::httpengine
